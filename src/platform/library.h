// Loading of plug-in and helper libraries by name.
#pragma once
#include <string>
#include <string_view>

namespace vant::platform {

// Resolves and loads a library. A name containing "/" is loaded as given.
// Otherwise a trailing ".dll" (any case) is dropped and lib<name>.so is looked
// for in each folder of VANTSDK_PLUGIN_PATH (":"-separated), then in the folder
// that holds the SDK itself, then by the loader's default search.
// Returns the module handle, or null.
void* load_library(std::string_view name);

// Looks up an exported symbol; null when the module or the symbol is missing.
void* find_symbol(void* module, const char* symbol);

// Unloads a module; null is ignored.
void unload_library(void* module);

// The file name load_library would try in a folder: "ravixtcp.dll" -> "libravixtcp.so".
std::string library_file_name(std::string_view name);

// Folder holding the binary that contains this code (the SDK's own folder).
std::string own_folder();

}  // namespace vant::platform
