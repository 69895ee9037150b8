/*
 * Turns a parsed JSON-RPC body into its answer. answer() splits a batch into messages; answerOne
 * checks a message's shape, drops what needs no answer and picks the method by name. For
 * tools/call the tool is looked up, its arguments are checked against its schema, and only then
 * does it run, reaching the routes through `call`. Malformed messages and unknown names come back
 * as JSON-RPC errors, while bad arguments to a known tool and refusals from its routes are results
 * marked isError, which the assistant can read and act on.
 */
#include "mcp/protocol.hpp"

#include <boost/json.hpp>

#include "core/version.hpp"
#include "mcp/schema.hpp"

namespace wl::mcp {

namespace json = boost::json;

namespace {

json::value result(const json::value& id, json::value value) {
  return json::object{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(value)}};
}

json::value initialize(const json::value& id, const json::object& params) {
  const auto* asked = params.if_contains("protocolVersion");
  // Asked for "2025-06-18", it answers the same; a missing, non-string or unknown version gets the
  // front of the list, "2025-11-25".
  const auto version = negotiateVersion(asked && asked->is_string() ? std::string_view(asked->get_string()) : "");
  return result(id, json::object{
                        {"protocolVersion", version},
                        {"capabilities", json::object{{"tools", json::object{{"listChanged", false}}}}},
                        {"serverInfo", json::object{{"name", "wandeloom"}, {"version", kServerVersion}}},
                        {"instructions",
                         "Plans the group trips of the signed-in user. Start with list_trips, read a "
                         "trip with get_itinerary, find places with search_library, then change the "
                         "plan with add_stop, move_stop, set_stop_note and add_todo. Changes are "
                         "visible to the group at once."},
                    });
}

json::value listTools(const json::value& id) {
  json::array list;
  for (const auto& t : tools())
    list.push_back({{"name", t.name}, {"description", t.description}, {"inputSchema", t.inputSchema}});
  return result(id, json::object{{"tools", std::move(list)}});
}

json::value callTool(const json::value& id, const json::object& params, const RouteCall& call) {
  const auto* name = params.if_contains("name");
  if (!name || !name->is_string()) return errorMessage(id, kInvalidParams, "params.name must name a tool");
  const Tool* tool = findTool(name->get_string());
  if (!tool) return errorMessage(id, kInvalidParams, "unknown tool: " + std::string(name->get_string()));
  static const json::object kNoArguments;
  const auto* args = params.if_contains("arguments");
  if (args && !args->is_object() && !args->is_null())
    return errorMessage(id, kInvalidParams, "params.arguments must be an object");
  // Absent and null arguments both count as an empty object, so a tool with required fields still
  // names the first one missing.
  const json::object& given = args && args->is_object() ? args->get_object() : kNoArguments;
  // Has to come before run: tools read their required fields with at(), which throws when one is
  // missing.
  if (auto bad = checkArguments(given, tool->inputSchema))
    return result(id, toolResultJson({true, {}, "invalid arguments: " + *bad}));
  return result(id, toolResultJson(tool->run(given, call)));
}

// One message; nullopt for a notification or a response.
std::optional<json::value> answerOne(const json::value& msg, const RouteCall& call) {
  if (!msg.is_object()) return errorMessage(nullptr, kInvalidRequest, "a message must be an object");
  const auto& m = msg.get_object();
  const auto* id = m.if_contains("id");
  // Errors echo the id too; null stands in when the message had none.
  const json::value idValue = id ? *id : json::value(nullptr);
  const auto* method = m.if_contains("method");
  if (!method && id && (m.contains("result") || m.contains("error"))) return std::nullopt;  // a response
  const auto* version = m.if_contains("jsonrpc");
  // An id that is present but null or fractional is refused here, so only a missing id marks a
  // notification.
  if (!version || *version != "2.0" || !method || !method->is_string() ||
      (id && !id->is_string() && !id->is_int64() && !id->is_uint64()))
    return errorMessage(idValue, kInvalidRequest, "not a JSON-RPC 2.0 request");
  // Returns before the method name is looked at, so a tools/call without an id runs nothing.
  if (!id) return std::nullopt;  // a notification: nothing to answer
  static const json::object kNoParams;
  const auto* params = m.if_contains("params");
  // Stricter than for a tool's arguments: a null params is an error.
  if (params && !params->is_object()) return errorMessage(idValue, kInvalidParams, "params must be an object");
  const json::object& p = params ? params->get_object() : kNoParams;
  const std::string_view name = method->get_string();
  if (name == "initialize") return initialize(idValue, p);
  if (name == "ping") return result(idValue, json::object{});
  if (name == "tools/list") return listTools(idValue);
  if (name == "tools/call") return callTool(idValue, p, call);
  return errorMessage(idValue, kMethodNotFound, "method not found: " + std::string(name));
}

}  // namespace

bool supportedVersion(std::string_view version) {
  for (auto v : kProtocolVersions)
    if (v == version) return true;
  return false;
}

std::string_view negotiateVersion(std::string_view requested) {
  // The result may be the caller's own view, so it must not be kept longer than the text behind
  // `requested`.
  return supportedVersion(requested) ? requested : kProtocolVersions.front();
}

json::value errorMessage(const json::value& id, int code, std::string_view message) {
  return json::object{{"jsonrpc", "2.0"}, {"id", id}, {"error", json::object{{"code", code}, {"message", message}}}};
}

// Messages run one after another in batch order, and silent ones leave no gap: a ping with an id
// plus a notification gives an array of one answer. An empty batch gives a single error object,
// not an array.
std::optional<json::value> answer(const json::value& body, const RouteCall& call) {
  if (!body.is_array()) return answerOne(body, call);
  const auto& batch = body.get_array();
  if (batch.empty()) return errorMessage(nullptr, kInvalidRequest, "an empty batch");
  json::array out;
  for (const auto& msg : batch)
    if (auto one = answerOne(msg, call)) out.push_back(std::move(*one));
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace wl::mcp
