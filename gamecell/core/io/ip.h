#pragma once
// Host-name resolution: blocking, or queued to the resolver thread, with a cache of answers.
// The sandbox decides which names may be resolved and remembers what allowed names resolve to.

#include "core/io/ip_address.h"
#include "core/string/ustring.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

class IP {
public:
	enum Type {
		TYPE_NONE = 0,
		TYPE_IPV4 = 1,
		TYPE_IPV6 = 2,
		TYPE_ANY = 3,
	};
	enum ResolverStatus {
		RESOLVER_STATUS_NONE = 0,
		RESOLVER_STATUS_WAITING = 1,
		RESOLVER_STATUS_DONE = 2,
		RESOLVER_STATUS_ERROR = 3,
	};
	static constexpr int RESOLVER_MAX_QUERIES = 256;
	static constexpr int RESOLVER_INVALID_ID = -1;

	IP(); // starts the resolver thread
	~IP(); // stops and joins it
	static IP *get_singleton();

	// The first address, or an invalid one.
	IPAddress resolve_hostname(const String &p_hostname, Type p_type = TYPE_ANY);
	PackedStringArray resolve_hostname_addresses(const String &p_hostname, Type p_type = TYPE_ANY);

	int resolve_hostname_queue_item(const String &p_hostname, Type p_type = TYPE_ANY);
	ResolverStatus get_resolve_item_status(int p_id) const;
	PackedStringArray get_resolve_item_addresses(int p_id) const;
	void erase_resolve_item(int p_id);
	void clear_cache(const String &p_hostname = String());

	// One pass of the resolver over the waiting requests.
	void resolve_queued_hostnames();

private:
	struct QueueItem {
		ResolverStatus status = RESOLVER_STATUS_NONE;
		String hostname;
		Type type = TYPE_NONE;
		std::vector<IPAddress> response;
		uint64_t request = 0; // tells a reused slot from the request that was read
	};

	static String cache_key(const String &p_hostname, Type p_type);
	// The platform resolution (getaddrinfo), with the sandbox's host check and note around it.
	static std::vector<IPAddress> checked_resolve(const String &p_hostname, Type p_type);
	void thread_loop();

	// Guards the cache and the request slots only; resolution runs with it released.
	mutable std::recursive_mutex mutex;
	std::unordered_map<String, std::vector<IPAddress>> cache;
	QueueItem queue[RESOLVER_MAX_QUERIES];

	std::mutex signal_mutex;
	std::condition_variable signal;
	int pending_signals = 0;
	bool quit = false;
	std::thread thread;
};
