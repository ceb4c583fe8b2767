"""Asks a grpc.health.v1 server on 127.0.0.1:PORT; prints one line per call:
the serving status's name, or the error's code name and details."""
import sys

import grpc

import health_pb2
import health_pb2_grpc


def main():
    port, calls = sys.argv[1], sys.argv[2:]
    with grpc.insecure_channel("127.0.0.1:" + port) as channel:
        stub = health_pb2_grpc.HealthStub(channel)
        status_name = health_pb2.HealthCheckResponse.ServingStatus.Name
        for call in calls:
            try:
                if call == "check":
                    answer = stub.Check(health_pb2.HealthCheckRequest(), timeout=10)
                    print(status_name(answer.status))
                elif call == "check-service":
                    answer = stub.Check(health_pb2.HealthCheckRequest(service="zendor"), timeout=10)
                    print(status_name(answer.status))
                elif call == "list":
                    stub.List(health_pb2.HealthListRequest(), timeout=10)
                    print("answered")
                elif call == "watch":
                    for answer in stub.Watch(health_pb2.HealthCheckRequest(), timeout=10):
                        print(status_name(answer.status))
                        break
            except grpc.RpcError as err:
                print(err.code().name, err.details())
            sys.stdout.flush()


if __name__ == "__main__":
    main()
