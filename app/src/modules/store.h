#pragma once
#include <string_view>

// 1 to 200 of A-Z a-z 0-9 - . _, not beginning with '.': a safe folder name.
bool is_module_id(std::string_view id);
