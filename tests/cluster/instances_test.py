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


def start_instances(case, db, n, extra=None):
    """n instances started at the same moment on `db`, with S3 media; stopped when `case` ends."""
    env = dict(MOTO.env())
    env.update(extra or {})
    out = []
    for _ in range(n):
        out.append(Instance(BINARY, db.url, env, wait=False))
        case.addCleanup(out[-1].stop)
    for i in out:
        i.wait_healthy()
    return out


def new_database(case):
    db = cluster.Database(PG)
    case.addCleanup(db.drop)  # runs after the instances' cleanups
    return db


class ClusterCase(unittest.TestCase):
    instances_wanted = 3
    extra_env = None

    def setUp(self):
        self.db = new_database(self)
        self.instances = start_instances(self, self.db, self.instances_wanted, self.extra_env)
        self.owner = cluster.pair(self.instances[0].port, cluster.bootstrap_code(self.instances[0]), "Owner")
        self.token = self.owner["device_token"]
        status, group = call(self.instances[0].port, "POST", "/api/groups", {"name": "Family"}, token=self.token)
        self.assertEqual(status, 201, group)
        self.group = group["id"]

    def new_trip(self, port):
        status, trip = call(port, "POST", "/api/trips",
                            {"title": "t", "group_id": self.group, "start_date": "2027-05-01",
                             "end_date": "2027-05-03"}, token=self.token)
        self.assertEqual(status, 201, trip)
        return trip["id"]


class StartTogether(unittest.TestCase):
    def test_three_instances_started_at_once_migrate_once(self):
        db = new_database(self)
        instances = start_instances(self, db, 3)
        applied = [line["id"] for i in instances for line in i.log_lines("migration applied")]
        self.assertEqual(sorted(applied), list(range(1, 12)))
        self.assertEqual(db.query("SELECT count(*) FROM schema_migrations"), "11")
        self.assertEqual(db.query("SELECT count(*) FROM server_instances"), "3")

    def test_local_storage_is_refused_beside_a_live_instance(self):
        db = new_database(self)
        first = start_instances(self, db, 1)[0]
        second = Instance(BINARY, db.url, {}, wait=False)
        self.addCleanup(second.stop)
        self.assertEqual(second.proc.wait(60), 1)
        refused = second.log_lines("local media storage cannot be shared by several instances")
        self.assertEqual(len(refused), 1, second.log())
        self.assertEqual(call(first.port, "GET", "/health")[0], 200)


class Coherence(ClusterCase):
    def test_a_write_on_one_instance_is_read_at_once_on_the_others(self):
        ports = [i.port for i in self.instances]
        trip = self.new_trip(ports[0])
        conns = [cluster.http.client.HTTPConnection("127.0.0.1", p, timeout=30) for p in ports]
        stale = []
        for n in range(1000):
            writer = n % 3
            title = "title %d" % n
            status, _ = call(ports[writer], "PUT", "/api/trips/" + trip, {"title": title}, token=self.token,
                             conn=conns[writer])
            self.assertEqual(status, 200)
            for reader in ((writer + 1) % 3, (writer + 2) % 3):
                status, got = call(ports[reader], "GET", "/api/trips/" + trip, token=self.token, conn=conns[reader])
                self.assertEqual(status, 200)
                if got["title"] != title:
                    stale.append((n, reader, got["title"]))
        for c in conns:
            c.close()
        self.assertEqual(stale, [])

    def test_a_revoked_device_and_a_removed_member_are_refused_at_once_elsewhere(self):
        a, b, c = (i.port for i in self.instances)
        # Offers need the address devices reach the workspace at (the load balancer's).
        self.db.query("INSERT INTO app_settings (key, value) VALUES ('connect_custom_url', 'http://127.0.0.1:9088')")
        status, offer = call(a, "POST", "/api/pairing/offer", {"device_name": "Second"}, token=self.token)
        self.assertEqual(status, 200, offer)
        second = cluster.pair(b, offer["offer2"]["code"], "Second")
        status, invite = call(a, "POST", "/api/pairing/member-invite", {"name": "Mia"}, token=self.token)
        self.assertIn(status, (200, 201), invite)
        member = cluster.pair(c, invite["offer2"]["code"], "Mia's phone")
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


class SharedLimit(ClusterCase):
    def test_the_pairing_limit_counts_every_instance_together(self):
        time.sleep(1.5)  # every instance has counted the others at its second heartbeat
        statuses = [call(self.instances[n % 3].port, "POST", "/api/pair", {"code": "nope"})[0] for n in range(12)]
        # The owner's own pairing in setUp was the first of the window.
        self.assertEqual(statuses, [400] * 9 + [429] * 3)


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
                                 "AND a.application_name = 'wandeloom-leader'"))

    def test_the_leader_killed_another_takes_over_and_one_leads_at_any_time(self):
        first = self.wait_leader()
        self.assertEqual(self.leader_holders(), 1)
        first.kill9()
        killed_at = time.time()
        second = None
        while time.time() - killed_at < 10 and not second:
            second = cluster.leader(self.instances)
            self.assertLessEqual(self.leader_holders(), 1)
            time.sleep(0.05)
        self.assertIsNotNone(second, "no instance took over within 10 s")
        self.assertIsNot(second, first)
        self.assertEqual(self.leader_holders(), 1)
        # The others still answer the update status, from what the leader stored.
        for i in self.instances:
            if i.proc.poll() is None:
                self.assertEqual(call(i.port, "GET", "/api/update-status", token=self.token)[0], 200)

    def test_reminders_are_sent_exactly_once_across_a_leader_killed_mid_round(self):
        push = cluster.PushStandIn()
        try:
            port = self.instances[1].port
            sub = {"endpoint": "http://127.0.0.1:%d/push/owner" % push.port, "keys": cluster.subscription_keys()}
            status, body = call(port, "POST", "/api/push/subscriptions", sub, token=self.token)
            self.assertEqual(status, 204, body)
            trip = self.new_trip(port)
            todos = 0

            def add(n):
                nonlocal todos
                for _ in range(n):
                    i = self.instances[todos % 3]
                    if i.proc.poll() is not None:
                        i = self.instances[(todos + 1) % 3]
                    status, _ = call(i.port, "POST", "/api/trips/%s/todos" % trip,
                                     {"title": "todo %d" % todos, "remind_at": "2020-01-01T00:00:00Z"},
                                     token=self.token)
                    self.assertEqual(status, 201)
                    todos += 1

            def wait_for(total):
                deadline = time.time() + 30
                while time.time() < deadline and push.total() < total:
                    time.sleep(0.05)

            add(20)
            wait_for(20)
            lead = self.wait_leader()
            # Kill the leader while it is sending a round of new reminders.
            adder = threading.Thread(target=add, args=(40,))
            adder.start()
            time.sleep(0.2)
            lead.kill9()
            adder.join()
            self.wait_leader()
            wait_for(todos)
            time.sleep(1.5)  # several more rounds: nothing more may arrive
            self.assertLessEqual(push.total(), todos)
            unsent = int(self.db.query("SELECT count(*) FROM trip_todo_assignees WHERE last_notified_at IS NULL"))
            self.assertEqual(unsent, 0)
            # A round killed between its claim and its push may lose those reminders, never double them.
            self.assertGreaterEqual(push.total(), todos - 2)
        finally:
            push.stop()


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
