#pragma once
// Loading resources by path. The one resource type of this engine is the native extension
// (.gdextension), which loads through the extension manager.

#include "core/error/error_list.h"
#include "core/string/ustring.h"

class ResourceLoader {
public:
	static Error load(const String &p_path);
};
