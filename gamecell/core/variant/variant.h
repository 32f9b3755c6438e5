#pragma once
// The few value kinds that cross the scripting interface of this engine.

#include "core/string/ustring.h"

#include <cstdint>
#include <map>
#include <memory>
#include <variant>

class FileAccess;

using Variant = std::variant<std::monostate, bool, int64_t, String, std::shared_ptr<FileAccess>>;
using Dictionary = std::map<String, Variant>;
using PackedByteArray = std::vector<uint8_t>;

struct CallError {
	enum Error {
		CALL_OK = 0,
		CALL_ERROR_INVALID_METHOD = 1,
		CALL_ERROR_INVALID_ARGUMENT = 2,
		CALL_ERROR_TOO_MANY_ARGUMENTS = 3,
		CALL_ERROR_TOO_FEW_ARGUMENTS = 4,
		CALL_ERROR_INSTANCE_IS_NULL = 5,
	};
	Error error = CALL_OK;
};
