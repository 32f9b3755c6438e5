/*
 * Judges paths, host names and addresses against one shared Settings object while the switch is
 * on. sandbox_init_globals() must run first, since the setters and checks use that object without
 * a null test. A connection by name takes three steps: sandbox_check_host() passes the name,
 * sandbox_note_resolved() records what it resolved to, and sandbox_check_ip() admits only recorded
 * addresses. Paths are compared as normalized text.
 */
#include "core/os/sandbox.h"

#include "core/string/print_string.h"

#include <cstdlib>
#include <mutex>
#include <unordered_set>

std::atomic<bool> sandbox_on{ false };

const char *const SANDBOX_REFUSED_PATH = "/dev/null/wendro-sandbox-refused";

namespace {
const char *const KIND_FILE = "a file outside the game's own folder";
const char *const KIND_NETWORK = "the network except the Wendro site";

struct Settings {
	String root;
	String pack_path;
	std::unordered_set<String> allowed_hosts;

	std::mutex allowed_ips_mutex;
	std::unordered_set<String> allowed_ips;
};

Settings *settings = nullptr;

void destroy_globals() {
	delete settings;
	settings = nullptr;
}

String host_key(const String &p_host) {
	return p_host.strip_edges().to_lower();
}
} // namespace

void sandbox_init_globals() {
	// A repeated call keeps the settings already made and does not register the exit handler
	// twice.
	if (settings) {
		return;
	}
	settings = new Settings;
	atexit(destroy_globals);
}

String sandbox_normalize_path(const String &p_path) {
	String path = p_path.replace("\\", "/").simplify_path();
	// Slashes after a path part are already gone here, so this trims a bare prefix: "//" becomes
	// "/", and the length test keeps that last slash.
	while (path.length() >= 2 && path.ends_with("/")) {
		path = path.substr(0, path.length() - 1);
	}
	return path;
}

void sandbox_set_root(const String &p_folder) {
	settings->root = sandbox_normalize_path(p_folder);
}

void sandbox_set_pack_path(const String &p_path) {
	settings->pack_path = sandbox_normalize_path(p_path);
}

String sandbox_get_root() {
	return settings->root;
}

String sandbox_get_pack_path() {
	return settings->pack_path;
}

void sandbox_allow_host(const String &p_host) {
	String key = host_key(p_host);
	// A blank entry in the set would make sandbox_check_host() pass blank names.
	if (!key.is_empty()) {
		settings->allowed_hosts.insert(key);
	}
}

void sandbox_note_resolved(const String &p_host, const std::vector<IPAddress> &p_addresses) {
	if (!settings->allowed_hosts.count(host_key(p_host))) {
		return;
	}
	// Addresses are added while other threads may be checking them, hence the lock. The host set
	// has none, because it is complete before the sandbox comes on.
	std::lock_guard lock(settings->allowed_ips_mutex);
	for (const IPAddress &address : p_addresses) {
		settings->allowed_ips.insert(address.to_string());
	}
}

bool sandbox_refuse(const char *p_kind) {
	static std::mutex reported_mutex;
	static std::unordered_set<String> reported;
	String kind(p_kind);
	{
		// The lock covers only the lookup and is released before printing, so slow output does not
		// hold up other refusals. Kinds are compared by text, not by pointer.
		std::lock_guard lock(reported_mutex);
		if (!reported.insert(kind).second) {
			return true;
		}
	}
	print_error(String("Wendro sandbox: a game may not use ") + kind + String(" - refused."));
	return true;
}

bool sandbox_refuse_if_on(const char *p_kind) {
	if (!sandbox_on.load(std::memory_order_acquire)) {
		return false;
	}
	return sandbox_refuse(p_kind);
}

namespace {
// The pack itself, and the game folder and what lies below it; the folder's own path for finding only.
bool admits(const String &p_path, SandboxPathUse p_use) {
	String confined = sandbox_normalize_path(p_path);
	const String &pack = settings->pack_path;
	if (!pack.is_empty() && confined == pack) {
		return true;
	}
	String root = sandbox_normalize_path(settings->root);
	// Without this test an empty root would turn the prefix below into "/", which every absolute
	// path begins with.
	if (root.is_empty()) {
		return false;
	}
	if (confined == root) {
		return p_use == SandboxPathUse::FIND;
	}
	// The added slash keeps neighbours out: with root /g, /g/a passes but /g2/a does not. A path
	// such as /g/../x has already become /x and fails too.
	return confined.begins_with(root + String("/"));
}

String judge(const String &p_path, SandboxPathUse p_use) {
	if (admits(p_path, p_use)) {
		return p_path.simplify_path();
	}
	sandbox_refuse(KIND_FILE);
	return String(SANDBOX_REFUSED_PATH);
}
} // namespace

String sandbox_check_path(const String &p_path, const String &p_base, SandboxPathUse p_use) {
	if (!sandbox_on.load(std::memory_order_acquire)) {
		return p_path;
	}
	String path = p_path.replace("\\", "/");
	// An empty path means the base folder itself: with base /g it becomes /g/, which passes for
	// FIND and is refused for ENTRY.
	if (path.is_empty() || path.is_relative_path()) {
		String base = p_base.is_empty() ? settings->root : p_base.replace("\\", "/");
		path = base.path_join(path);
	}
	return judge(path, p_use);
}

String sandbox_check_made_path(const String &p_path, SandboxPathUse p_use) {
	if (!sandbox_on.load(std::memory_order_acquire)) {
		return p_path;
	}
	return judge(p_path.replace("\\", "/"), p_use);
}

bool sandbox_check_host(const String &p_host, String *r_resolve_as) {
	if (!sandbox_on.load(std::memory_order_acquire)) {
		if (r_resolve_as) {
			*r_resolve_as = p_host;
		}
		return true;
	}
	// An address literal passes without being listed, as there is no name to look up; whether it
	// may be reached is for sandbox_check_ip() to decide.
	String key = host_key(p_host);
	// A name the platform resolver would read differently from the checked text is never handed on.
	bool allowed = key.is_ascii() && (key.is_valid_ip_address() || settings->allowed_hosts.count(key));
	if (!allowed) {
		sandbox_refuse(KIND_NETWORK);
		return false;
	}
	if (r_resolve_as) {
		*r_resolve_as = key;
	}
	return true;
}

bool sandbox_check_ip(const IPAddress &p_address) {
	if (!sandbox_on.load(std::memory_order_acquire)) {
		return true;
	}
	{
		std::lock_guard lock(settings->allowed_ips_mutex);
		// Both sides are text from to_string(), so equal addresses match however they were first
		// written.
		if (settings->allowed_ips.count(p_address.to_string())) {
			return true;
		}
	}
	sandbox_refuse(KIND_NETWORK);
	return false;
}
