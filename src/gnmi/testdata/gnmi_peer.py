"""An independent gNMI peer for the collector's tests, on python3-grpcio.

server [--tls CERT KEY CA] [--auth USER PASSWORD] [--host HOST] [--port PORT]
[--every-kind] [--silent]: serves a target on loopback (127.0.0.1 and a free
port unless given), prints the port and runs until standard input closes.
Every subscribed path gets one notification (counter = 42, list[k=a]/v = 1.5;
with --every-kind a leaf of each value kind instead) and a sync response;
STREAM calls then stay open. With --silent the target accepts every call and
answers none until the caller gives up.

client ADDRESS ONCE|STREAM PATH: asks for capabilities, subscribes (sampling
every 100 ms) and prints the capabilities and each response (two for STREAM)
as one JSON line each.
"""
import json
import re
import sys
import time
from concurrent import futures

import grpc
from google.protobuf import json_format

from gnmi import gnmi_pb2, gnmi_pb2_grpc


# A leaf of each value kind, as a target sends them.
EVERY_KIND = [
    ("str", gnmi_pb2.TypedValue(string_val="up")),
    ("asc", gnmi_pb2.TypedValue(ascii_val="plain")),
    ("int", gnmi_pb2.TypedValue(int_val=-3)),
    ("uint", gnmi_pb2.TypedValue(uint_val=7)),
    ("bool", gnmi_pb2.TypedValue(bool_val=True)),
    ("bytes", gnmi_pb2.TypedValue(bytes_val=b"hi")),
    ("flt", gnmi_pb2.TypedValue(float_val=0.1)),
    ("dbl", gnmi_pb2.TypedValue(double_val=2.5)),
    ("dec", gnmi_pb2.TypedValue(decimal_val=gnmi_pb2.Decimal64(digits=12345, precision=2))),
    ("jsi", gnmi_pb2.TypedValue(json_val=b"42")),
    ("jss", gnmi_pb2.TypedValue(json_ietf_val=b'"UP"')),
    ("jsb", gnmi_pb2.TypedValue(json_ietf_val=b"true")),
    ("jso", gnmi_pb2.TypedValue(json_ietf_val=b'{"a": 1}')),
    ("list", gnmi_pb2.TypedValue(leaflist_val=gnmi_pb2.ScalarArray(element=[
        gnmi_pb2.TypedValue(ascii_val="a"), gnmi_pb2.TypedValue(uint_val=2)]))),
]


class Target(gnmi_pb2_grpc.gNMIServicer):
    def __init__(self, auth, every_kind, silent):
        self.auth = auth
        self.every_kind = every_kind
        self.silent = silent

    def hang(self, context):
        while context.is_active():
            time.sleep(0.05)

    def check(self, context):
        if self.auth is None:
            return
        metadata = dict(context.invocation_metadata())
        if (metadata.get("username"), metadata.get("password")) != self.auth:
            context.abort(grpc.StatusCode.UNAUTHENTICATED, "Authentication failed")

    def Capabilities(self, request, context):
        self.check(context)
        if self.silent:
            self.hang(context)
        return gnmi_pb2.CapabilityResponse(gNMI_version="python 0.7.0",
                                           supported_encodings=[gnmi_pb2.PROTO])

    def Subscribe(self, request_iterator, context):
        self.check(context)
        if self.silent:
            self.hang(context)
            return
        request = next(request_iterator)
        for subscription in request.subscribe.subscription:
            notification = gnmi_pb2.Notification(timestamp=time.time_ns(), prefix=subscription.path)
            if self.every_kind:
                for name, value in EVERY_KIND:
                    notification.update.add(path=gnmi_pb2.Path(elem=[gnmi_pb2.PathElem(name=name)]),
                                            val=value)
                yield gnmi_pb2.SubscribeResponse(update=notification)
                continue
            notification.update.add(path=gnmi_pb2.Path(elem=[gnmi_pb2.PathElem(name="counter")]),
                                    val=gnmi_pb2.TypedValue(uint_val=42))
            notification.update.add(
                path=gnmi_pb2.Path(elem=[gnmi_pb2.PathElem(name="list", key={"k": "a"}),
                                         gnmi_pb2.PathElem(name="v")]),
                val=gnmi_pb2.TypedValue(double_val=1.5))
            yield gnmi_pb2.SubscribeResponse(update=notification)
        yield gnmi_pb2.SubscribeResponse(sync_response=True)
        if request.subscribe.mode == gnmi_pb2.SubscriptionList.STREAM:
            self.hang(context)


def serve(args):
    auth, tls, host, port, every_kind, silent = None, None, "127.0.0.1", "0", False, False
    while args:
        if args[0] == "--tls":
            tls, args = args[1:4], args[4:]
        elif args[0] == "--auth":
            auth, args = (args[1], args[2]), args[3:]
        elif args[0] == "--host":
            host, args = args[1], args[2:]
        elif args[0] == "--port":
            port, args = args[1], args[2:]
        elif args[0] == "--every-kind":
            every_kind, args = True, args[1:]
        elif args[0] == "--silent":
            silent, args = True, args[1:]
        else:
            sys.exit("unknown argument " + args[0])
    server = grpc.server(futures.ThreadPoolExecutor(max_workers=8))
    gnmi_pb2_grpc.add_gNMIServicer_to_server(Target(auth, every_kind, silent), server)
    address = ("[%s]:%s" if ":" in host else "%s:%s") % (host, port)
    if tls:
        cert, key, ca = (open(name, "rb").read() for name in tls)
        credentials = grpc.ssl_server_credentials([(key, cert)], root_certificates=ca,
                                                  require_client_auth=True)
        port = server.add_secure_port(address, credentials)
    else:
        port = server.add_insecure_port(address)
    server.start()
    print(port, flush=True)
    sys.stdin.read()
    server.stop(0)


def parse_path(text):
    path = gnmi_pb2.Path()
    for part in filter(None, text.split("/")):
        match = re.fullmatch(r"([^\[]*)((?:\[[^=\]]+=[^\]]*\])*)", part)
        keys = dict(re.findall(r"\[([^=\]]+)=([^\]]*)\]", match.group(2)))
        path.elem.add(name=match.group(1), key=keys)
    return path


def client(address, mode, path):
    stub = gnmi_pb2_grpc.gNMIStub(grpc.insecure_channel(address))
    capabilities = stub.Capabilities(gnmi_pb2.CapabilityRequest(), timeout=10)
    print(json.dumps({"version": capabilities.gNMI_version}), flush=True)
    request = gnmi_pb2.SubscribeRequest(subscribe=gnmi_pb2.SubscriptionList(
        mode=gnmi_pb2.SubscriptionList.Mode.Value(mode),
        subscription=[gnmi_pb2.Subscription(path=parse_path(path), mode=gnmi_pb2.SAMPLE,
                                            sample_interval=10**8)]))
    responses = stub.Subscribe(iter([request]), timeout=10)
    for count, response in enumerate(responses, 1):
        print(json_format.MessageToJson(response, indent=None, sort_keys=True), flush=True)
        if mode == "STREAM" and count == 2:
            responses.cancel()
            break


if __name__ == "__main__":
    if sys.argv[1] == "server":
        serve(sys.argv[2:])
    else:
        client(*sys.argv[2:])
