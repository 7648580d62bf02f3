#include "recall/MCPServer.h"

// The agent's only documentation of our tools: every text here is fixed and read by agents, so change
// none of them lightly.
namespace tavorin::recall {

namespace {

Json property(std::string_view type, std::string_view description) {
    return Json{{"type", type}, {"description", description}};
}

Json property(std::string_view type, std::string_view description, int defaultValue) {
    return Json{{"type", type}, {"description", description}, {"default", defaultValue}};
}

Json tool(std::string_view name, std::string_view title, std::string_view description, Json properties,
          std::optional<Json> required = std::nullopt) {
    Json schema{{"type", "object"}, {"properties", std::move(properties)}};
    if (required) schema["required"] = std::move(*required);
    return Json{{"name", name},
                {"description", description},
                {"annotations", MCPServer::readOnlyAnnotations(title)},
                {"inputSchema", std::move(schema)}};
}

}  // namespace

Json MCPServer::readOnlyAnnotations(std::string_view title) {
    return Json{{"title", title},
                {"readOnlyHint", true},
                {"destructiveHint", false},
                {"idempotentHint", true},
                {"openWorldHint", false}};
}

Json MCPServer::toolDefinitions() {
    Json tools = Json::array();

    tools.push_back(tool(
        "search_screen_memory", "Search Screen Memory",
        "Search secret-redacted local Tavorin screen memory by words and word fragments: full-text (BM25) "
        "and trigram substring matches, fused by rank.",
        Json{{"query",
              property("string",
                       "Words, code identifiers, error messages, or German compound parts seen on screen.")},
             {"app_name",
              property(
                  "string",
                  "Optional app name or application ID filter (for example Firefox, Visual Studio Code, Cursor, "
                  "Terminal).")},
             {"since_minutes", property("integer", "Optional lookback window in minutes.")},
             {"limit", property("integer", "Maximum matches to return (1 to 50, default 5).", 5)},
             {"max_chars",
              property("integer", "Maximum OCR characters per frame (100 to 10000, default 600).", 600)}},
        Json::array({"query"})));

    Json crop = property("object", "Optional normalized top-left crop rectangle with coordinates in 0..1.");
    crop["properties"] = Json{{"x", {{"type", "number"}}},
                              {"y", {{"type", "number"}}},
                              {"width", {{"type", "number"}}},
                              {"height", {{"type", "number"}}}};
    crop["required"] = Json::array({"x", "y", "width", "height"});
    Json format =
        property("string", "Optional image encoding format (png, jpeg, or webp; defaults to jpeg).");
    format["enum"] = Json::array({"png", "jpeg", "webp"});
    tools.push_back(tool(
        "get_screen_frame", "Get Screen Frame",
        "Retrieve a single secret-masked screen frame by frame_id, with optional normalized crop (0..1) and "
        "PNG, JPEG, or WebP image attachment.",
        Json{
            {"frame_id",
             property("integer", "Target frame ID returned by search_screen_memory or recent_activity.")},
            {"format", std::move(format)},
            {"crop", std::move(crop)},
            {"max_long_edge",
             property("integer", "Maximum pixel dimension of the returned image long edge (default 1280).",
                      1280)},
            {"max_chars",
             property("integer",
                      "Maximum OCR characters returned with the frame (100 to 10000, default 1200).", 1200)}},
        Json::array({"frame_id"})));

    tools.push_back(tool(
        "recent_activity", "Recent Activity",
        "Return recent secret-redacted screen frames and window context within a lookback window.",
        Json{{"minutes", property("integer", "Lookback window in minutes (default 30, max 10080).", 30)},
             {"app_name", property("string", "Optional app name or application ID filter.")},
             {"limit", property("integer", "Maximum frames to return (1 to 50, default 8).", 8)},
             {"max_chars",
              property("integer", "Maximum OCR characters per frame (100 to 10000, default 400).", 400)}}));

    tools.push_back(tool(
        "list_captured_apps", "List Captured Apps",
        "Summarize captured applications, frame counts, and window titles for a calendar date or recent "
        "lookback window.",
        Json{{"date",
              property("string",
                       "Optional ISO date YYYY-MM-DD (defaults to today when since_minutes is omitted).")},
             {"since_minutes", property("integer", "Optional lookback window in minutes.")}}));

    return tools;
}

}  // namespace tavorin::recall
