"""Plays the host agent: calls ZendorService on a unix socket.

Usage: remote_ops_client.py <stub dir> <socket path> [--parallel] CALL...
CALL is Method[=request as JSON]. Prints one JSON object per call, in the
order given: {"method", "code", "details", "reply"}. With --parallel the
calls run at the same time. The method "Fetch" reads an async result whole:
Fetch={"id": ..., "limit": n} calls GetAsyncResult from offset 0, each next
offset after the bytes received, until total_size bytes have come; its reply
holds "chunks" (their byte lengths) and "text".
"""
import json
import os
import sys
import time

import grpc
from google.protobuf import json_format

sys.path.insert(0, sys.argv[1])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "capability", "testing"))
from call_runner import run_calls  # noqa: E402
from tarvix.dravin.proxy.v202312 import zendor_pb2 as pb, zendor_pb2_grpc as pb_grpc  # noqa: E402


def fetch(stub, request):
    """Reads the result of request["id"] in chunks of request["limit"] bytes,
    waiting (at most 60 s) for the job to complete."""
    deadline = time.monotonic() + 60
    chunks, data, offset = [], b"", 0
    while True:
        reply = stub.GetAsyncResult(pb.GetAsyncResultRequest(
            id=request["id"], offset=offset, limit=request["limit"]), timeout=60)
        if not reply.completed:
            if time.monotonic() > deadline:
                raise SystemExit("async result not completed within 60 s")
            time.sleep(0.05)
            continue
        piece = reply.result_chunk.encode("utf-8")
        chunks.append(len(piece))
        data += piece
        offset += len(piece)
        if offset >= reply.total_size or not piece:
            return {"chunks": chunks, "text": data.decode("utf-8"), "total_size": reply.total_size,
                    "error": reply.error, "reason": reply.reason}


def call(channel, spec):
    method, _, request_json = spec.partition("=")
    stub = pb_grpc.ZendorServiceStub(channel)
    result = {"method": method, "code": "OK", "details": ""}
    try:
        if method == "Fetch":
            result["reply"] = fetch(stub, json.loads(request_json))
            return result
        request = json_format.Parse(request_json or "{}", getattr(pb, method + "Request")())
        reply = getattr(stub, method)(request, timeout=60)
        result["reply"] = json_format.MessageToDict(reply, preserving_proto_field_name=True)
    except grpc.RpcError as err:
        result["code"] = err.code().name
        result["details"] = err.details() or ""
    return result


if __name__ == "__main__":
    run_calls(call)
