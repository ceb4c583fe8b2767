#pragma once

// gRPC's own log lines ("E1217 ... Handshake failed ...") go to standard
// error in a form of their own; the library-level logger writes them as the
// JSON entries of the rest of the process.
namespace zendor::capability {

// Routes gRPC's log through logger::Secondary() at gRPC's own level (error,
// info, debug), with "library":"grpc" and the gRPC source place under
// "caller". Call once at start, before anything uses gRPC.
void RouteGrpcLog();

}  // namespace zendor::capability
