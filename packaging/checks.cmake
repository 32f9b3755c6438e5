# Read by cpack before it packages anything.
if(CPACK_WENDRO_EXTRA_CA AND NOT CPACK_WENDRO_TEST_PACKAGE)
  message(FATAL_ERROR "this build trusts the extra roots of ${CPACK_WENDRO_EXTRA_CA} "
          "(WENDRO_EXTRA_CA): it is no package to ship; ./build-package makes one")
endif()
