#pragma once
// What the window shell starts from: the app's identity, its local page, icon and command grant.
#include "lib/result.h"
#include "shell/shell.h"

// Fails when a built-in grant pattern does not parse (a broken build setting).
Result<shell::Context> make_context();

// The default window icon: 32 x 32 RGBA.
shell::Icon app_icon();
