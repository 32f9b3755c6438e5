/*
 * Prints messages with an ERROR prefix; the two guards also return from the function they stand
 * in.
 */
#pragma once
// The engine's guard macros: report the failed condition through the error print and leave.

#include "core/string/print_string.h"

// The do/while (0) makes the guard one statement, usable in an if without braces. Message and
// return value are evaluated only when the condition holds.
#define ERR_FAIL_COND_V_MSG(m_cond, m_retval, m_msg)        \
	do {                                                    \
		if (m_cond) {                                       \
			print_error(String("ERROR: ") + String(m_msg)); \
			return m_retval;                                \
		}                                                   \
	} while (0)

#define ERR_FAIL_COND_MSG(m_cond, m_msg)                    \
	do {                                                    \
		if (m_cond) {                                       \
			print_error(String("ERROR: ") + String(m_msg)); \
			return;                                         \
		}                                                   \
	} while (0)

#define ERR_PRINT(m_msg) print_error(String("ERROR: ") + String(m_msg))
