/*
 * Passes .gdextension paths, in any letter case, to the extension manager, counting an already
 * loaded one as success; other paths only have their existence checked to choose the error.
 */
#include "core/io/resource_loader.h"

#include "core/extension/gdextension_manager.h"
#include "core/io/file_access.h"

Error ResourceLoader::load(const String &p_path) {
	if (p_path.get_extension().to_lower() != String("gdextension")) {
		return FileAccess::exists(p_path) ? ERR_FILE_UNRECOGNIZED : ERR_FILE_NOT_FOUND;
	}
	GDExtensionManager::LoadStatus status = GDExtensionManager::get_singleton()->load_extension(p_path);
	return status == GDExtensionManager::LOAD_STATUS_OK || status == GDExtensionManager::LOAD_STATUS_ALREADY_LOADED ? OK : ERR_CANT_OPEN;
}
