"""Plays the host agent: calls a capability's services on a unix socket.

Usage: host_agent_client.py <stub dir> <socket path> [--parallel] CALL...
CALL is Method[=request as JSON][@file]: with @file the reply's data bytes
go to that file instead of the output. Prints one JSON object per call, in
the order given: {"method", "code", "details", "reply"}. With --parallel the
calls run at the same time.
"""
import importlib.util
import os
import sys
import types

import grpc
from google.protobuf import json_format

sys.path.insert(0, sys.argv[1])
from call_runner import run_calls  # noqa: E402


def load_prometheus_model(stub_dir):
    """The model's package "io" is hidden by the standard library's io
    module: load it by file and enter it under its import path."""
    name = "io.prometheus.client.metrics_pb2"
    spec = importlib.util.spec_from_file_location(
        name, os.path.join(stub_dir, "io", "prometheus", "client", "metrics_pb2.py"))
    module = importlib.util.module_from_spec(spec)
    client = types.ModuleType("io.prometheus.client")
    client.metrics_pb2 = module
    sys.modules["io.prometheus"] = types.ModuleType("io.prometheus")
    sys.modules["io.prometheus.client"] = client
    sys.modules[name] = module
    spec.loader.exec_module(module)


load_prometheus_model(sys.argv[1])
from tarvix.dravin.v202312 import supervised_pb2 as sv, supervised_pb2_grpc as sv_grpc  # noqa: E402
from tarvix.dravin.proxy.v202312 import pprof_pb2 as pp, pprof_pb2_grpc as pp_grpc  # noqa: E402
from tarvix.dravin.proxy.v202312 import device_profile_pb2 as dp  # noqa: E402
from tarvix.dravin.proxy.v202312 import device_profile_pb2_grpc as dp_grpc  # noqa: E402

SERVICES = [
    (sv_grpc.SupervisedServiceStub, sv, ["GatherMetrics", "ReloadConfig", "ReloadConfigBundle",
                                         "CapabilityState"]),
    (pp_grpc.PprofServiceStub, pp, ["Cmdline", "CPUProfile", "Trace", "Lookup", "Profiles"]),
    (dp_grpc.DeviceProfileSubscriberServiceStub, dp, ["DeviceProfileNotification"]),
]


def call(channel, spec):
    spec, _, out_file = spec.partition("@")
    method, _, request_json = spec.partition("=")
    for stub_class, module, methods in SERVICES:
        if method in methods:
            request = json_format.Parse(request_json or "{}", getattr(module, method + "Request")())
            stub = stub_class(channel)
            break
    else:
        raise SystemExit("unknown method " + method)
    result = {"method": method, "code": "OK", "details": ""}
    try:
        reply = getattr(stub, method)(request, timeout=60)
        if out_file:
            with open(out_file, "wb") as f:
                f.write(reply.data)
            reply.ClearField("data")
        result["reply"] = json_format.MessageToDict(reply, preserving_proto_field_name=True)
    except grpc.RpcError as err:
        result["code"] = err.code().name
        result["details"] = err.details() or ""
    return result


if __name__ == "__main__":
    run_calls(call)
