#!/usr/bin/env python3
"""Several server processes on one PostgreSQL database and one S3 stand-in, as behind a load
balancer: every request may land on any instance, background work runs once.

Usage: instances_test.py PATH_TO_WANDELOOM   (exits 77, "skipped", without
WANDELOOM_TEST_DATABASE_URL; run it under scripts/with-postgres)."""
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cluster  # noqa: E402
from cluster import Instance, call  # noqa: E402

BINARY = None
PG = os.environ.get("WANDELOOM_TEST_DATABASE_URL", "")
MOTO = None


class ClusterCase(unittest.TestCase):
    """Three instances started at the same moment on a fresh database, with S3 media, shared by
    the tests of the class; an owner paired through the first, with a group of their own."""
    extra_env = None

    @classmethod
    def setUpClass(cls):
        cls.db = cluster.Database(PG)
        cls.addClassCleanup(cls.db.drop)  # after the instances' cleanups
        env = dict(MOTO.env())
        env.update(cls.extra_env or {})
        cls.instances = []
        for _ in range(3):
            cls.instances.append(Instance(BINARY, cls.db.url, env, wait=False))
            cls.addClassCleanup(cls.instances[-1].stop)
        for i in cls.instances:
            i.wait_healthy()
        first = cls.instances[0]
        cls.token = cluster.pair(first.port, cluster.bootstrap_code(first), "Owner")["device_token"]
        status, group = call(first.port, "POST", "/api/groups", {"name": "Family"}, token=cls.token)
        if status != 201:
            raise RuntimeError("POST /api/groups answered %d" % status)
        cls.group = group["id"]

    def new_trip(self, port):
        status, trip = call(port, "POST", "/api/trips",
                            {"title": "t", "group_id": self.group, "start_date": "2027-05-01",
                             "end_date": "2027-05-03"}, token=self.token)
        self.assertEqual(status, 201, trip)
        return trip["id"]


class StartTogether(ClusterCase):
    def test_three_instances_started_at_once_migrate_once(self):
        applied = [line["id"] for i in self.instances for line in i.log_lines("migration applied")]
        self.assertEqual(sorted(applied), list(range(1, 12)))
        self.assertEqual(self.db.query("SELECT count(*) FROM schema_migrations"), "11")
        self.assertEqual(self.db.query("SELECT count(*) FROM server_instances"), "3")

    def test_local_storage_is_refused_beside_live_instances(self):
        local = Instance(BINARY, self.db.url, {}, wait=False)
        self.addCleanup(local.stop)
        self.assertEqual(local.proc.wait(60), 1)
        refused = local.log_lines("local media storage cannot be shared by several instances")
        self.assertEqual(len(refused), 1, local.log())
        self.assertEqual(self.db.query("SELECT count(*) FROM server_instances"), "3")


class Coherence(ClusterCase):
    def test_a_write_on_one_instance_is_read_at_once_on_the_others(self):
        ports = [i.port for i in self.instances]
        trip = self.new_trip(ports[0])
        conns = [cluster.http.client.HTTPConnection("127.0.0.1", p, timeout=30) for p in ports]
        self.addCleanup(lambda: [c.close() for c in conns])
        stale = []
        for n in range(1000):
            writer = n % 3
            title = "title %d" % n
            status, _ = call(ports[writer], "PUT", "/api/trips/" + trip, {"title": title}, token=self.token,
                             conn=conns[writer])
            self.assertEqual(status, 200)
            reader = (writer + 1 + n // 3 % 2) % 3  # each of the other two in turn
            status, got = call(ports[reader], "GET", "/api/trips/" + trip, token=self.token, conn=conns[reader])
            self.assertEqual(status, 200)
            if got["title"] != title:
                stale.append((n, reader, got["title"]))
        self.assertEqual(stale, [])

    def test_a_revoked_device_and_a_removed_member_are_refused_at_once_elsewhere(self):
        a, b, c = (i.port for i in self.instances)
        # Offers need the address devices reach the workspace at (the load balancer's). A
        # source address of its own keeps these pairings out of the other tests' limit.
        self.db.query("INSERT INTO app_settings (key, value) VALUES ('connect_custom_url', 'http://127.0.0.1:9088') "
                      "ON CONFLICT (key) DO NOTHING")
        status, offer = call(a, "POST", "/api/pairing/offer", {"device_name": "Second"}, token=self.token)
        self.assertEqual(status, 200, offer)
        second = call(b, "POST", "/api/pair", {"code": offer["offer2"]["code"], "device_name": "Second"}, source="127.0.0.3")[1]
        status, invite = call(a, "POST", "/api/pairing/member-invite", {"name": "Mia"}, token=self.token)
        self.assertIn(status, (200, 201), invite)
        member = call(c, "POST", "/api/pair", {"code": invite["offer2"]["code"], "device_name": "Mia's phone"}, source="127.0.0.3")[1]
        status, _ = call(a, "POST", "/api/groups/%s/members" % self.group, {"user_id": member["user"]["id"]},
                         token=self.token)
        self.assertIn(status, (200, 201))
        messages = "/api/groups/%s/messages" % self.group
        # Both identities are now known (and kept) on b and c.
        for port in (b, c):
            self.assertEqual(call(port, "GET", "/api/auth/me", token=second["device_token"])[0], 200)
            self.assertEqual(call(port, "GET", messages, token=member["device_token"])[0], 200)

        status, devices = call(a, "GET", "/api/devices", token=self.token)
        self.assertEqual(status, 200)
        rows = devices["data"] if isinstance(devices, dict) else devices
        second_id = [d["id"] for d in rows if d["name"] == "Second"][0]
        self.assertEqual(call(a, "DELETE", "/api/devices/" + second_id, token=self.token)[0], 204)
        self.assertEqual(call(a, "DELETE", "/api/groups/%s/members/%s" % (self.group, member["user"]["id"]),
                              token=self.token)[0], 204)
        for port in (b, c):
            self.assertEqual(call(port, "GET", "/api/auth/me", token=second["device_token"])[0], 401)
            self.assertEqual(call(port, "GET", messages, token=member["device_token"])[0], 404)

    def test_the_pairing_limit_counts_every_instance_together(self):
        time.sleep(max(0.0, 1.5 - (time.time() - self.started)))  # every instance has seen the others
        statuses = [call(self.instances[n % 3].port, "POST", "/api/pair", {"code": "nope"}, source="127.0.0.2")[0]
                    for n in range(12)]
        self.assertEqual(statuses, [400] * 10 + [429] * 2)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.started = time.time()


class Background(ClusterCase):
    extra_env = {"WANDELOOM_REMINDER_PERIOD_MS": "300", "WANDELOOM_FETCH_ALLOW_PRIVATE": "1"}

    def wait_leader(self, seconds=10):
        deadline = time.time() + seconds
        while time.time() < deadline:
            lead = cluster.leader(self.instances)
            if lead:
                return lead
            time.sleep(0.05)
        self.fail("no instance leads")

    def leader_holders(self):
        return int(self.db.query("SELECT count(*) FROM pg_stat_activity a JOIN pg_locks l ON l.pid = a.pid "
                                 "WHERE l.locktype = 'advisory' AND l.granted "
                                 "AND a.application_name = 'wandeloom-leader' "
                                 # Other tests' servers lead in databases of their own.
                                 "AND a.datname = current_database()"))

    def test_the_leader_killed_mid_round_another_takes_over_and_each_reminder_goes_once(self):
        push = cluster.PushStandIn()
        self.addCleanup(push.stop)
        port = self.instances[1].port
        sub = {"endpoint": "http://127.0.0.1:%d/push/owner" % push.port, "keys": cluster.subscription_keys()}
        status, body = call(port, "POST", "/api/push/subscriptions", sub, token=self.token)
        self.assertEqual(status, 204, body)
        trip = self.new_trip(port)
        todos = 0

        def add(n, through):
            nonlocal todos
            for _ in range(n):
                status, _ = call(through[todos % len(through)].port, "POST", "/api/trips/%s/todos" % trip,
                                 {"title": "todo %d" % todos, "remind_at": "2020-01-01T00:00:00Z"}, token=self.token)
                self.assertEqual(status, 201)
                todos += 1

        def wait_for(total):
            deadline = time.time() + 30
            while time.time() < deadline and push.total() < total:
                time.sleep(0.05)

        add(20, self.instances)
        wait_for(20)
        first = self.wait_leader()
        self.assertEqual(self.leader_holders(), 1)
        others = [i for i in self.instances if i is not first]
        # New reminders keep coming while the leader is killed, so a round is likely under way.
        adder = threading.Thread(target=add, args=(40, others))
        adder.start()
        time.sleep(0.2)
        first.kill9()
        killed_at = time.time()
        second = None
        while time.time() - killed_at < 10 and not second:
            second = cluster.leader(others)
            self.assertLessEqual(self.leader_holders(), 1)
            time.sleep(0.05)
        adder.join()
        self.assertIsNotNone(second, "no instance took over within 10 s")
        self.assertEqual(self.leader_holders(), 1)

        wait_for(todos)
        time.sleep(1.5)  # several more rounds: nothing more may arrive
        self.assertEqual(self.db.query("SELECT count(*) FROM trip_todo_assignees WHERE last_notified_at IS NULL"), "0")
        self.assertLessEqual(push.total(), todos)
        # A leader killed between a claim and its push loses that one reminder, never doubles it.
        self.assertGreaterEqual(push.total(), todos - 1)
        # The others still answer the update status, from what the leader stored.
        for i in others:
            self.assertEqual(call(i.port, "GET", "/api/update-status", token=self.token)[0], 200)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    BINARY = os.path.abspath(sys.argv.pop(1))
    if not PG:
        print("skipped: WANDELOOM_TEST_DATABASE_URL is not set (run under scripts/with-postgres)")
        sys.exit(77)
    MOTO = cluster.Moto()
    try:
        unittest.main(verbosity=2)
    finally:
        MOTO.stop()
