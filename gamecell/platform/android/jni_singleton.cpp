/*
 * Looks a method up by name and runs it, after asking the sandbox; a refusal and an unknown name
 * give the same error and an empty value.
 */
#include "platform/android/jni_singleton.h"

#include "core/os/sandbox.h"

Variant JNISingleton::callp(const String &p_method, const Variant **p_args, int p_argcount, CallError &r_error) {
	if (sandbox_refuse_if_on("Android plugins (AndroidRuntime and the rest)")) {
		r_error.error = CallError::CALL_ERROR_INVALID_METHOD;
		return Variant();
	}
	auto it = methods.find(p_method);
	if (it == methods.end()) {
		r_error.error = CallError::CALL_ERROR_INVALID_METHOD;
		return Variant();
	}
	r_error.error = CallError::CALL_OK;
	return it->second(p_args, p_argcount);
}
