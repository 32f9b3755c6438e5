#pragma once
#include <string>

#include "lib/result.h"

// The app data folder: the setup step's once-set value, else from the environment.
Result<std::string> data_folder();

// Stores the setup step's folder unless one is stored already (the first value wins).
void set_data_folder_override(std::string path);

// Joins with one '/' between, unless `a` is empty or already ends with '/'.
std::string join_path(const std::string& a, const std::string& b);
