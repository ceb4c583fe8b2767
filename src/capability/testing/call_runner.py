"""The command line shared by the test clients that play the host agent.

Usage: <client> <stub dir> <socket path> [--parallel] CALL...
Runs each CALL with the client's call function over one unix-socket channel
and prints one JSON object per call, in the order given. With --parallel the
calls run at the same time.
"""
import json
import sys
import threading

import grpc


def run_calls(call):
    stub_dir, socket_path, calls = sys.argv[1], sys.argv[2], sys.argv[3:]
    parallel = bool(calls) and calls[0] == "--parallel"
    if parallel:
        calls = calls[1:]
    with grpc.insecure_channel("unix:" + socket_path) as channel:
        results = [None] * len(calls)

        def run(i):
            results[i] = call(channel, calls[i])

        if parallel:
            threads = [threading.Thread(target=run, args=(i,)) for i in range(len(calls))]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        else:
            for i in range(len(calls)):
                run(i)
    for result in results:
        print(json.dumps(result, sort_keys=True))
