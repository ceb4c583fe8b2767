"""The backend of bundle tests: the device-profile service over TLS and
archive servers over HTTPS and plain HTTP, all on free loopback ports.

Usage: backend.py <generated python dir> <certificate> <key> <state dir>
Prints "<pid> <grpc port> <https port> <http port>" once serving.

Each GetAgentDeviceProfile call appends the agent id to <state>/calls and
answers from <state>/answer.json, read afresh:
  {"version": "...", "urls": ["..."]}  the release to announce;
  {"fail": "..."}                      UNAVAILABLE with that message.
Both archive servers serve the files of <state>/www; "/stall" answers 200
with a part of its body and then nothing more; "/silent" reads the request
and never answers.
"""
import functools
import http.server
import json
import os
import ssl
import sys
import threading
import time
from concurrent import futures

import grpc

sys.path.insert(0, sys.argv[1])
from tarvix.pvx.v202406 import device_profile_pb2 as pb  # noqa: E402

CERT, KEY, STATE = sys.argv[2], sys.argv[3], sys.argv[4]


def get_profile(request, context):
    with open(os.path.join(STATE, "calls"), "a") as calls:
        calls.write(request.agent_id + "\n")
    with open(os.path.join(STATE, "answer.json")) as f:
        answer = json.load(f)
    if "fail" in answer:
        context.abort(grpc.StatusCode.UNAVAILABLE, answer["fail"])
    release = pb.DeviceProfileRelease(version=answer["version"], download_urls=answer["urls"])
    return pb.GetAgentDeviceProfileResponse(
        device_profile=pb.DeviceProfile(agent_id=request.agent_id, release=release))


def serve_grpc():
    with open(CERT, "rb") as cert, open(KEY, "rb") as key:
        credentials = grpc.ssl_server_credentials([(key.read(), cert.read())])
    server = grpc.server(futures.ThreadPoolExecutor(max_workers=4))
    handler = grpc.unary_unary_rpc_method_handler(
        get_profile,
        request_deserializer=pb.GetAgentDeviceProfileRequest.FromString,
        response_serializer=pb.GetAgentDeviceProfileResponse.SerializeToString)
    server.add_generic_rpc_handlers([grpc.method_handlers_generic_handler(
        "tarvix.pvx.v202406.AgentDeviceProfileService", {"GetAgentDeviceProfile": handler})])
    port = server.add_secure_port("127.0.0.1:0", credentials)
    server.start()
    return server, port


class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/silent":
            time.sleep(120)
            return
        if self.path != "/stall":
            return super().do_GET()
        self.send_response(200)
        self.send_header("Content-Length", "1000")
        self.end_headers()
        self.wfile.write(b"PK" * 5)
        self.wfile.flush()
        time.sleep(30)

    def log_message(self, *args):
        pass


def serve_files(tls):
    handler = functools.partial(Handler, directory=os.path.join(STATE, "www"))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    if tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(CERT, KEY)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    os.makedirs(os.path.join(STATE, "www"), exist_ok=True)
    server, grpc_port = serve_grpc()
    https_port = serve_files(True)
    http_port = serve_files(False)
    print(os.getpid(), grpc_port, https_port, http_port, flush=True)
    server.wait_for_termination()


main()
