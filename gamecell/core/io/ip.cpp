/*
 * Resolves host names to addresses, either on the caller's thread or through a fixed table of
 * slots served by a resolver thread. Both routes try the cache first and then use checked_resolve,
 * which asks the sandbox before the platform lookup and reports the answer to it afterwards. Only
 * answers with at least one address are cached, so a failed name is looked up again. A queued
 * request is polled by its slot number and keeps the slot until erase_resolve_item frees it.
 */
#include "core/io/ip.h"

#include "core/os/sandbox.h"

#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {
IP *singleton = nullptr;

std::vector<IPAddress> platform_resolve(const String &p_hostname, IP::Type p_type) {
	std::vector<IPAddress> list;
	addrinfo hints;
	memset(&hints, 0, sizeof(hints));
	// TYPE_NONE and TYPE_ANY both ask for either family.
	hints.ai_family = p_type == IP::TYPE_IPV4 ? AF_INET : p_type == IP::TYPE_IPV6 ? AF_INET6 : AF_UNSPEC;
	hints.ai_socktype = SOCK_STREAM; // one answer per address
	addrinfo *result = nullptr;
	if (getaddrinfo(p_hostname.utf8().c_str(), nullptr, &hints, &result) != 0 || !result) {
		return list;
	}
	for (addrinfo *next = result; next; next = next->ai_next) {
		IPAddress address;
		if (next->ai_family == AF_INET) {
			address.set_ipv4(reinterpret_cast<const uint8_t *>(&reinterpret_cast<sockaddr_in *>(next->ai_addr)->sin_addr));
		} else if (next->ai_family == AF_INET6) {
			address.set_ipv6(reinterpret_cast<const uint8_t *>(&reinterpret_cast<sockaddr_in6 *>(next->ai_addr)->sin6_addr));
		} else {
			continue;
		}
		bool seen = false;
		for (const IPAddress &known : list) {
			// Repeated addresses are dropped while the platform's order is kept, which matters
			// because resolve_hostname returns the first one.
			seen = seen || known == address;
		}
		if (!seen && address.is_valid() && !address.is_wildcard()) {
			list.push_back(address);
		}
	}
	freeaddrinfo(result);
	return list;
}

PackedStringArray to_texts(const std::vector<IPAddress> &p_list) {
	PackedStringArray texts;
	for (const IPAddress &address : p_list) {
		texts.push_back(address.to_string());
	}
	return texts;
}
} // namespace

IP::IP() {
	singleton = this;
	// Started in the body, when the members are built, because the loop uses the mutexes, counters
	// and slots straight away.
	thread = std::thread(&IP::thread_loop, this);
}

IP::~IP() {
	{
		// Setting quit under the lock means the thread cannot miss it between testing the
		// condition and going to sleep. The join then waits for a pass already under way, so
		// destruction can take as long as its lookups.
		std::lock_guard lock(signal_mutex);
		quit = true;
	}
	signal.notify_one();
	thread.join();
	singleton = nullptr;
}

IP *IP::get_singleton() {
	return singleton;
}

String IP::cache_key(const String &p_hostname, Type p_type) {
	// The type is a single digit, so the key splits in one way only: TYPE_ANY with "example.org"
	// gives "3example.org".
	return String::num_int64(p_type) + p_hostname;
}

std::vector<IPAddress> IP::checked_resolve(const String &p_hostname, Type p_type) {
	String resolve_as;
	if (!sandbox_check_host(p_hostname, &resolve_as)) {
		return {};
	}
	std::vector<IPAddress> list = platform_resolve(resolve_as, p_type);
	// The answer is noted under the name the caller gave, although the lookup used the name the
	// sandbox supplied in resolve_as.
	sandbox_note_resolved(p_hostname, list);
	return list;
}

PackedStringArray IP::resolve_hostname_addresses(const String &p_hostname, Type p_type) {
	String key = cache_key(p_hostname, p_type);
	{
		std::lock_guard lock(mutex);
		auto it = cache.find(key);
		if (it != cache.end()) {
			return to_texts(it->second);
		}
	}
	// Runs without the lock, so a slow lookup does not hold up other users of the cache. Two
	// threads may resolve the same name at once; the later answer then replaces the earlier.
	std::vector<IPAddress> list = checked_resolve(p_hostname, p_type);
	if (!list.empty()) {
		std::lock_guard lock(mutex);
		cache[key] = list;
	}
	return to_texts(list);
}

IPAddress IP::resolve_hostname(const String &p_hostname, Type p_type) {
	for (const String &text : resolve_hostname_addresses(p_hostname, p_type)) {
		IPAddress address(text);
		if (address.is_valid()) {
			return address;
		}
	}
	return IPAddress();
}

int IP::resolve_hostname_queue_item(const String &p_hostname, Type p_type) {
	std::lock_guard lock(mutex);
	int id = RESOLVER_INVALID_ID;
	for (int i = 0; i < RESOLVER_MAX_QUERIES; i++) {
		if (queue[i].status == RESOLVER_STATUS_NONE) {
			id = i;
			break;
		}
	}
	if (id == RESOLVER_INVALID_ID) {
		return id;
	}
	QueueItem &item = queue[id];
	item.hostname = p_hostname;
	item.type = p_type;
	item.response.clear();
	// A new number for each use of the slot lets the resolver recognise an answer that belongs to
	// an earlier request.
	item.request++;
	auto it = cache.find(cache_key(p_hostname, p_type));
	if (it != cache.end()) {
		item.response = it->second;
		item.status = RESOLVER_STATUS_DONE;
		return id;
	}
	item.status = RESOLVER_STATUS_WAITING;
	{
		// Taken while mutex is held. The resolver thread releases signal_mutex before it takes
		// mutex, so the two orders cannot deadlock; keep it that way.
		std::lock_guard signal_lock(signal_mutex);
		pending_signals++;
	}
	signal.notify_one();
	return id;
}

IP::ResolverStatus IP::get_resolve_item_status(int p_id) const {
	if (p_id < 0 || p_id >= RESOLVER_MAX_QUERIES) {
		return RESOLVER_STATUS_NONE;
	}
	std::lock_guard lock(mutex);
	return queue[p_id].status;
}

PackedStringArray IP::get_resolve_item_addresses(int p_id) const {
	if (p_id < 0 || p_id >= RESOLVER_MAX_QUERIES) {
		return {};
	}
	std::lock_guard lock(mutex);
	// A waiting, failed or free slot gives an empty list, so the status is needed to tell these
	// apart.
	return queue[p_id].status == RESOLVER_STATUS_DONE ? to_texts(queue[p_id].response) : PackedStringArray();
}

void IP::erase_resolve_item(int p_id) {
	if (p_id < 0 || p_id >= RESOLVER_MAX_QUERIES) {
		return;
	}
	std::lock_guard lock(mutex);
	// A lookup already running is not stopped; its answer is discarded when the resolver rechecks
	// the slot.
	queue[p_id].status = RESOLVER_STATUS_NONE;
}

void IP::clear_cache(const String &p_hostname) {
	std::lock_guard lock(mutex);
	if (p_hostname.is_empty()) {
		cache.clear();
		return;
	}
	for (Type type : { TYPE_NONE, TYPE_IPV4, TYPE_IPV6, TYPE_ANY }) {
		cache.erase(cache_key(p_hostname, type));
	}
}

void IP::resolve_queued_hostnames() {
	for (int i = 0; i < RESOLVER_MAX_QUERIES; i++) {
		String hostname;
		Type type;
		uint64_t request;
		{
			std::lock_guard lock(mutex);
			if (queue[i].status != RESOLVER_STATUS_WAITING) {
				continue;
			}
			hostname = queue[i].hostname;
			type = queue[i].type;
			request = queue[i].request;
		}
		std::vector<IPAddress> list = checked_resolve(hostname, type);
		std::lock_guard lock(mutex);
		QueueItem &item = queue[i];
		// The slot may have changed during the unlocked lookup. If request 5 was erased and the
		// slot reused as request 6, the answer to 5 is dropped and the slot stays waiting; the
		// signal sent for 6 brings another pass.
		if (item.status != RESOLVER_STATUS_WAITING || item.request != request) {
			continue; // erased, answered or reused meanwhile
		}
		if (!list.empty()) {
			cache[cache_key(hostname, type)] = list;
		}
		item.response = list;
		item.status = list.empty() ? RESOLVER_STATUS_ERROR : RESOLVER_STATUS_DONE;
	}
}

void IP::thread_loop() {
	while (true) {
		{
			std::unique_lock lock(signal_mutex);
			// The counter keeps signals sent while the thread was busy resolving. One pass may
			// serve several requests, so a later pass can find nothing to do.
			signal.wait(lock, [this] { return quit || pending_signals > 0; });
			if (quit) {
				return;
			}
			pending_signals--;
		}
		resolve_queued_hostnames();
	}
}
