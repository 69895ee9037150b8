#pragma once
// The tools an assistant may call. A tool only translates: it turns its arguments into the
// REST requests that do the same thing and runs them through the server's own route table,
// as the caller, so every check, transaction, guard and answer object is the route's own.
// Its result uses the REST API's field names and objects.
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace wl::mcp {

// What a route answered: its status and its body parsed as JSON (null when empty).
struct RouteReply {
  int status = 0;
  boost::json::value body;
};

// Runs one request through the route table as the MCP caller. `target` is a path under /api
// with its query already encoded; `body` is JSON text or empty.
using RouteCall =
    std::function<RouteReply(std::string_view method, const std::string& target, const std::string& body)>;

struct ToolResult {
  bool isError = false;
  boost::json::object structured;  // the answer when !isError
  std::string message;             // what went wrong when isError
};

struct Tool {
  std::string name;
  std::string description;
  boost::json::object inputSchema;
  std::function<ToolResult(const boost::json::object& args, const RouteCall& call)> run;
};

// Every tool, in the order tools/list shows them. Built once, read-only.
const std::vector<Tool>& tools();
const Tool* findTool(std::string_view name);

// The tools/call result for `result`: `structuredContent` plus the same as JSON text.
boost::json::object toolResultJson(const ToolResult& result);

}  // namespace wl::mcp
