"""The network: only the allowed host name resolves, only its addresses are reached, nothing
listens. Runs inside tests/rig/isolate: the test names (and x.games.wendro.test) map to 127.0.0.1
on a private loopback."""

import os
import socket
import threading
import time
import unittest

import gclib
from gclib import Game, refusal

NETWORK = refusal("the network except the Wendro site")


class Listeners:
    """A TCP listener that counts connections and a UDP socket that keeps what it receives."""

    def __init__(self, test):
        self.tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.tcp.bind(("0.0.0.0", 0))
        self.tcp.listen(128)
        self.tcp.settimeout(0.2)
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("0.0.0.0", 0))
        self.udp.settimeout(0.2)
        self.tcp_port = self.tcp.getsockname()[1]
        self.udp_port = self.udp.getsockname()[1]
        self.connections = 0
        self.packets = []
        self.stop = False
        self.threads = [threading.Thread(target=self._accept), threading.Thread(target=self._receive)]
        for t in self.threads:
            t.start()
        test.addCleanup(self.close)

    def _accept(self):
        while not self.stop:
            try:
                conn, _ = self.tcp.accept()
            except socket.timeout:
                continue
            self.connections += 1
            conn.close()

    def _receive(self):
        while not self.stop:
            try:
                data, _ = self.udp.recvfrom(2048)
            except socket.timeout:
                continue
            self.packets.append(data.decode())

    def settle(self, connections):
        deadline = time.time() + 5
        while self.connections < connections and time.time() < deadline:
            time.sleep(0.05)
        time.sleep(0.3)  # and no more arrive

    def close(self):
        self.stop = True
        for t in self.threads:
            t.join()
        self.tcp.close()
        self.udp.close()


class Network(unittest.TestCase):
    def test_only_the_allowed_host_and_its_addresses(self):
        net = Listeners(self)
        p, u = net.tcp_port, net.udp_port
        script = f"""
tcp.connect 127.0.0.1 {p}
ip.resolve x.games.wendro.test
ip.resolve wendro.test
ip.resolve games.wendro.test.
ip.resolve_first a.b.wendro.test
ip.resolve_queued api.wendro.test
tcp.connect www.wendro.test {p}
udp.connect wendro.test {u}
ip.resolve " GAMES.Wendro.test "
ip.resolve_queued games.wendro.test
ip.resolve_first games.wendro.test ipv4
tcp.connect games.wendro.test {p}
tcp.connect 127.0.0.1 {p}
tcp.connect 127.0.0.2 {p}
tcp.connect ::1 {p}
tcp.connect * {p}
udp.set_dest 127.0.0.2 {u}
udp.send lost
udp.set_dest wendro.test {u}
udp.set_dest games.wendro.test {u}
udp.send hello
udp.connect 127.0.0.3 {u}
par 16 tcp.connect GAMES.wendro.test {p}
ip.clear_cache
tcp.connect 127.0.0.1 {p}
"""
        g = Game(self, script)
        r = g.run(g.args() + ["--wendro-allow-host", ""])
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual([res for _, res in r.results], [
            "ERR_UNAUTHORIZED", "[]", "[]", "[]", '""', "RESOLVER_STATUS_ERROR []",
            "ERR_CANT_RESOLVE", "ERR_CANT_RESOLVE",
            '["127.0.0.1"]', 'RESOLVER_STATUS_DONE ["127.0.0.1"]', '"127.0.0.1"',
            "OK STATUS_CONNECTED", "OK STATUS_CONNECTED", "ERR_UNAUTHORIZED", "ERR_UNAUTHORIZED", "ERR_CANT_RESOLVE",
            "OK", "ERR_UNCONFIGURED", "ERR_CANT_RESOLVE", "OK", "OK", "ERR_UNAUTHORIZED",
            "16 x OK STATUS_CONNECTED", "null", "OK STATUS_CONNECTED",
        ])
        net.settle(19)
        self.assertEqual(net.connections, 19)
        self.assertEqual(net.packets, ["hello"])
        self.assertEqual(r.stderr_lines(), [NETWORK, "ERROR: Destination address not set."])

    def test_nothing_listens(self):
        script = """
tcp.listen 0
tcp.listen 8080 127.0.0.1
udp.listen 0
udp.bind 0
enet.create_host
enet.create_host_bound 127.0.0.1 0
enet.create_server 7000
enet.create_client games.wendro.test 7000
enet.create_mesh 2
upnp.discover -1
upnp.discover
"""
        r = Game(self, script).run()
        self.assertEqual([res for _, res in r.results], ["ERR_UNAUTHORIZED"] * 9 + ["UPNP_RESULT_NO_DEVICES"] * 2)
        self.assertEqual(r.stderr_lines(), [refusal("listening for connections"),
                                            refusal("ENet (module games use WebSockets to their server)"),
                                            refusal("UPnP (the local network)")])

    def test_an_allowed_address_literal_is_reachable_once_resolved(self):
        net = Listeners(self)
        script = f"tcp.connect 127.0.0.1 {net.tcp_port}\nip.resolve_first 127.0.0.1\n" \
                 f"tcp.connect 127.0.0.1 {net.tcp_port}\n"
        g = Game(self, script, host=" 127.0.0.1 ")
        r = g.run()
        self.assertEqual([res for _, res in r.results], ["ERR_UNAUTHORIZED", '"127.0.0.1"', "OK STATUS_CONNECTED"])
        net.settle(1)
        self.assertEqual(net.connections, 1)
        self.assertEqual(r.stderr_lines(), [NETWORK])


if __name__ == "__main__":
    gclib.main()
