"""Plays the backend's PVXService over TLS: every DiscoveryResult request is
written, with its metadata, as one JSON line to the record file.

Usage: pvx_backend.py <stub dir> <cert> <key> <record file> [--silent | --answer-after <s>]
Prints "<pid> <port>" once serving; serves until killed. --silent: each call
is recorded and never answered; it ends when the caller gives up.
--answer-after: each call is recorded at once and answered after <s> seconds.
"""
import json
import os
import sys
import threading
import time
from concurrent import futures

import grpc
from google.protobuf import json_format

sys.path.insert(0, sys.argv[1])
from tarvix.pvx.v202312 import pvx_pb2 as pb, pvx_pb2_grpc as pb_grpc  # noqa: E402

lock = threading.Lock()


class Backend(pb_grpc.PVXServiceServicer):
    def __init__(self, record, silent, answer_after):
        self.record = record
        self.silent = silent
        self.answer_after = answer_after

    def DiscoveryResult(self, request, context):
        entry = {"metadata": {k: v for k, v in context.invocation_metadata() if k.startswith("x-")},
                 "request": json_format.MessageToDict(request, preserving_proto_field_name=True)}
        with lock, open(self.record, "a") as f:
            f.write(json.dumps(entry, sort_keys=True) + "\n")
        while self.silent and context.is_active():
            time.sleep(0.05)
        time.sleep(self.answer_after)
        return pb.DiscoveryResultResponse()


def main():
    stub_dir, cert, key, record = sys.argv[1:5]
    with open(cert, "rb") as c, open(key, "rb") as k:
        credentials = grpc.ssl_server_credentials([(k.read(), c.read())])
    # More than the collector's status calls at once: a slow backend still answers each in time.
    server = grpc.server(futures.ThreadPoolExecutor(max_workers=32))
    options = sys.argv[5:]
    answer_after = 0.0
    if "--answer-after" in options:
        answer_after = float(options[options.index("--answer-after") + 1])
    pb_grpc.add_PVXServiceServicer_to_server(Backend(record, "--silent" in options, answer_after),
                                             server)
    port = server.add_secure_port("127.0.0.1:0", credentials)
    server.start()
    print(os.getpid(), port, flush=True)
    server.wait_for_termination()


if __name__ == "__main__":
    main()
