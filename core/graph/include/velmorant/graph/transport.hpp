// The HTTP exchange the Graph client goes through: core/http's transport. The production
// provider builds a libcurl transport from its settings; tests may hand in any `Transport`.
#pragma once

#include "velmorant/http/transport.hpp"

namespace velmorant::graph {

using http::Body;
using http::HttpMethod;
using http::HttpRequest;
using http::HttpResponse;
using http::method_name;
using http::Transport;
using http::TransportError;
using http::TransportResult;
using Headers = http::HeaderList;

}  // namespace velmorant::graph
