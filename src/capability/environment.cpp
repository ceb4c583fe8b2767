#include "capability/environment.h"

#include "kit/env/env.h"

namespace zendor::capability {
namespace {

std::string Text(std::string_view name) { return kit::env::Get(name).value_or(""); }

}  // namespace

std::string AgentID() { return Text("TARVIX_AGENT_ID"); }
std::string CompanyID() { return Text("TARVIX_COMPANY_ID"); }
std::string Name() { return Text("TARVIX_CAPABILITY_NAME"); }
std::string Version() { return Text("TARVIX_CAPABILITY_VERSION"); }
std::string Region() { return Text("TARVIX_REGION"); }
std::string ApiEmail() { return Text("TARVIX_API_EMAIL"); }

}  // namespace zendor::capability
