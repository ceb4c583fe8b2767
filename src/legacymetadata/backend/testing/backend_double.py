"""A stateful stand-in for the backend's interface REST API, on loopback.

Usage: backend_double.py TOKEN. Prints "PID PORT" once listening.

Keeps each device's interface list, answers downloads from it and applies
uploads (answering with the counts added and removed). A wrong token gets 401.
Test controls under /_test/: GET requests (every request seen), POST config
(a JSON object of settings below).
"""
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

TOKEN = sys.argv[1]
LOCK = threading.Lock()
DEVICES = {}  # device id -> {snmp_id: record}
REQUESTS = []
CONFIG = {
    "populate_status": 200,  # answer of the repopulation call
    "unauthorized": 0,       # next N uploads get 401 whatever the token
    "hang_seconds": 0,       # every API answer waits this long first
    "upload_status": 200,
    "download_body": None,   # answer downloads with this text verbatim
}


def to_down(record):
    return {
        "interface_ip": record.get("address", ""),
        "interface_ip_netmask": record.get("netmask", ""),
        "snmp_id": record.get("index", ""),
        "snmp_speed": str(record.get("speed", 0)),
        "interface_description": record.get("desc", ""),
        "snmp_alias": record.get("alias", ""),
        "snmp_type": record.get("type", 0),
        "network_boundary": "",
        "initial_snmp_alias": "",
        "initial_interface_description": "",
        "initial_snmp_speed": "0",
        "extra_info": record.get("extra_info") or {},
    }


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body):
        data = body.encode() if isinstance(body, str) else json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode() if length else ""
        parts = self.path.strip("/").split("/")
        if parts[0] == "_test":
            return self.control(parts[1], body)
        with LOCK:
            REQUESTS.append({"method": self.command, "path": self.path,
                             "headers": dict(self.headers.items()), "body": body})
            hang = CONFIG["hang_seconds"]
        if hang:
            time.sleep(hang)
        with LOCK:
            if self.headers.get("X-QV-Auth-API-Token") != TOKEN:
                return self.reply(401, "")
            if parts[-1] == "populateDynamicInterfaceGroups":
                return self.reply(CONFIG["populate_status"], {"populated": True})
            if self.command == "GET" and parts[-1] == "interfaces":
                if CONFIG["download_body"] is not None:
                    return self.reply(200, CONFIG["download_body"])
                records = DEVICES.get(parts[-2], {})
                return self.reply(200, [to_down(r) for r in records.values()])
            if self.command == "PUT" and parts[-2:] == ["tags", "snmp"]:
                if CONFIG["unauthorized"] > 0:
                    CONFIG["unauthorized"] -= 1
                    return self.reply(401, "")
                upload = json.loads(body)
                records = DEVICES.setdefault(parts[-3], {})
                added = sum(1 for key in upload["interface_data"] if key not in records)
                removed = sum(1 for key in upload["interface_data_delete"] if key in records)
                records.update(upload["interface_data"])
                for key in upload["interface_data_delete"]:
                    records.pop(key, None)
                return self.reply(CONFIG["upload_status"], {"added": added, "removed": removed})
        return self.reply(404, {"error": "no such path"})

    def control(self, what, body):
        with LOCK:
            if what == "requests":
                return self.reply(200, REQUESTS)
            if what == "config":
                CONFIG.update(json.loads(body))
                return self.reply(200, CONFIG)
        return self.reply(404, "")

    do_GET = do_PUT = do_POST = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that give up mid-request are expected


server = Server(("127.0.0.1", 0), Handler)
print(os.getpid(), server.server_address[1], flush=True)
server.serve_forever()
