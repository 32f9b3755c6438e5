#pragma once
// The game sandbox: gamecell's confinement settings and the questions the engine's file, folder,
// network and OS-service operations ask before they act. While the switch is off every check
// passes; once start-up has switched it on it stays on until the process ends.

#include "core/io/ip_address.h"
#include "core/string/ustring.h"

#include <atomic>
#include <vector>

// Set once on the main thread at the end of start-up, never cleared.
extern std::atomic<bool> sandbox_on;

// Constructs the settings before the engine starts; they are destroyed at process exit.
void sandbox_init_globals();

String sandbox_normalize_path(const String &p_path);

// Settings, written on the main thread during start-up only.
void sandbox_set_root(const String &p_folder);
void sandbox_set_pack_path(const String &p_path);
void sandbox_allow_host(const String &p_host);
String sandbox_get_root();
String sandbox_get_pack_path();

// Remembers the addresses an allowed host name resolved to; they stay reachable for good.
void sandbox_note_resolved(const String &p_host, const std::vector<IPAddress> &p_addresses);

// Prints "Wendro sandbox: a game may not use <kind> - refused." the first time a kind is refused.
// Always true.
bool sandbox_refuse(const char *p_kind);
// The entry test of a hook: true (refused, the hook must fail) when the sandbox is on.
bool sandbox_refuse_if_on(const char *p_kind);

// What an operation does with a path. Removed, renamed, made or written as a file, the game
// folder's own path would take the confinement with it.
enum class SandboxPathUse {
	FIND, // entering, listing, existence tests: the game folder itself passes
	ENTRY, // every other use: only the pack and the paths below the game folder pass
};

// The path a file or folder operation must use instead of p_path: the confined path, or one below
// /dev/null that no operation can open or create.
String sandbox_check_path(const String &p_path, const String &p_base, SandboxPathUse p_use = SandboxPathUse::FIND);
// The same judgement of a path that an operation makes from one the check gave it (a write's
// temporary file), taken as it stands: it is never joined to a folder again.
String sandbox_check_made_path(const String &p_path, SandboxPathUse p_use);
extern const char *const SANDBOX_REFUSED_PATH;

// True when the name may be resolved. r_resolve_as receives the text to hand to the platform
// resolver: the checked text itself (trimmed, lower-cased) while the sandbox is on, so that what
// is resolved is exactly what was allowed; the name unchanged while it is off.
bool sandbox_check_host(const String &p_host, String *r_resolve_as = nullptr);
// True when the address may be reached.
bool sandbox_check_ip(const IPAddress &p_address);
