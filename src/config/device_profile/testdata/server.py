"""A TLS device-profile service on a free loopback port.

Usage: server.py <generated python dir> <certificate> <key>
Prints "<pid> <port>" once serving. Answers by agent id:
  "empty": an empty response; "deny": UNAUTHENTICATED "bad token";
  "hang": no answer until the call ends;
  any other: version "v-<agent id>", URLs echoing the two auth headers.
"""
import os
import sys
import threading

import grpc

sys.path.insert(0, sys.argv[1])
from tarvix.pvx.v202406 import device_profile_pb2 as pb  # noqa: E402

METHOD = "GetAgentDeviceProfile"


def get_profile(request, context):
    if request.agent_id == "empty":
        return pb.GetAgentDeviceProfileResponse()
    if request.agent_id == "deny":
        context.abort(grpc.StatusCode.UNAUTHENTICATED, "bad token")
    if request.agent_id == "hang":
        ended = threading.Event()
        context.add_callback(ended.set)
        ended.wait(30)
        return pb.GetAgentDeviceProfileResponse()
    metadata = dict(context.invocation_metadata())
    release = pb.DeviceProfileRelease(
        version="v-" + request.agent_id,
        download_urls=[metadata.get("x-qv-auth-email", ""),
                       metadata.get("x-qv-auth-api-token", "")])
    return pb.GetAgentDeviceProfileResponse(
        device_profile=pb.DeviceProfile(agent_id=request.agent_id, version="ignored",
                                        release=release))


def main():
    with open(sys.argv[2], "rb") as cert, open(sys.argv[3], "rb") as key:
        credentials = grpc.ssl_server_credentials([(key.read(), cert.read())])
    from concurrent import futures
    server = grpc.server(futures.ThreadPoolExecutor(max_workers=4))
    handler = grpc.unary_unary_rpc_method_handler(
        get_profile,
        request_deserializer=pb.GetAgentDeviceProfileRequest.FromString,
        response_serializer=pb.GetAgentDeviceProfileResponse.SerializeToString)
    server.add_generic_rpc_handlers([grpc.method_handlers_generic_handler(
        "tarvix.pvx.v202406.AgentDeviceProfileService", {METHOD: handler})])
    port = server.add_secure_port("127.0.0.1:0", credentials)
    server.start()
    print(os.getpid(), port, flush=True)
    server.wait_for_termination()


main()
