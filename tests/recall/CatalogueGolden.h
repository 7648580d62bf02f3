#pragma once

// The exact reply to {"jsonrpc":"2.0","id":1,"method":"tools/list"}: the four advertised tools as agents
// read them, written out by hand so that any drift in a text, a key or the order shows up.
namespace tavorin::recall::testing {

inline constexpr const char* toolsListReply =
    R"({"id":1,"jsonrpc":"2.0","result":{"tools":[)"
    // search_screen_memory
    R"({"annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true,)"
    R"("title":"Search Screen Memory"},)"
    R"("description":"Search secret-redacted local Tavorin screen memory by words and word fragments: )"
    R"(full-text (BM25) and trigram substring matches, fused by rank.",)"
    R"("inputSchema":{"properties":{)"
    R"("app_name":{"description":"Optional app name or application ID filter (for example Firefox, )"
    R"(Visual Studio Code, Cursor, Terminal).","type":"string"},)"
    R"("limit":{"default":5,"description":"Maximum matches to return (1 to 50, default 5).","type":"integer"},)"
    R"("max_chars":{"default":600,"description":"Maximum OCR characters per frame (100 to 10000, default 600).",)"
    R"("type":"integer"},)"
    R"("query":{"description":"Words, code identifiers, error messages, or German compound parts seen on screen.",)"
    R"("type":"string"},)"
    R"("since_minutes":{"description":"Optional lookback window in minutes.","type":"integer"}},)"
    R"("required":["query"],"type":"object"},"name":"search_screen_memory"},)"
    // get_screen_frame
    R"({"annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true,)"
    R"("title":"Get Screen Frame"},)"
    R"("description":"Retrieve a single secret-masked screen frame by frame_id, with optional normalized crop )"
    R"((0..1) and PNG, JPEG, or WebP image attachment.",)"
    R"("inputSchema":{"properties":{)"
    R"("crop":{"description":"Optional normalized top-left crop rectangle with coordinates in 0..1.",)"
    R"("properties":{"height":{"type":"number"},"width":{"type":"number"},"x":{"type":"number"},)"
    R"("y":{"type":"number"}},"required":["x","y","width","height"],"type":"object"},)"
    R"("format":{"description":"Optional image encoding format (png, jpeg, or webp; defaults to jpeg).",)"
    R"("enum":["png","jpeg","webp"],"type":"string"},)"
    R"("frame_id":{"description":"Target frame ID returned by search_screen_memory or recent_activity.",)"
    R"("type":"integer"},)"
    R"("max_chars":{"default":1200,"description":"Maximum OCR characters returned with the frame (100 to 10000, )"
    R"(default 1200).","type":"integer"},)"
    R"("max_long_edge":{"default":1280,"description":"Maximum pixel dimension of the returned image long edge )"
    R"((default 1280).","type":"integer"}},)"
    R"("required":["frame_id"],"type":"object"},"name":"get_screen_frame"},)"
    // recent_activity
    R"({"annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true,)"
    R"("title":"Recent Activity"},)"
    R"("description":"Return recent secret-redacted screen frames and window context within a lookback window.",)"
    R"("inputSchema":{"properties":{)"
    R"("app_name":{"description":"Optional app name or application ID filter.","type":"string"},)"
    R"("limit":{"default":8,"description":"Maximum frames to return (1 to 50, default 8).","type":"integer"},)"
    R"("max_chars":{"default":400,"description":"Maximum OCR characters per frame (100 to 10000, default 400).",)"
    R"("type":"integer"},)"
    R"("minutes":{"default":30,"description":"Lookback window in minutes (default 30, max 10080).",)"
    R"("type":"integer"}},)"
    R"("type":"object"},"name":"recent_activity"},)"
    // list_captured_apps
    R"({"annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true,)"
    R"("title":"List Captured Apps"},)"
    R"("description":"Summarize captured applications, frame counts, and window titles for a calendar date or )"
    R"(recent lookback window.",)"
    R"("inputSchema":{"properties":{)"
    R"("date":{"description":"Optional ISO date YYYY-MM-DD (defaults to today when since_minutes is omitted).",)"
    R"("type":"string"},)"
    R"("since_minutes":{"description":"Optional lookback window in minutes.","type":"integer"}},)"
    R"("type":"object"},"name":"list_captured_apps"})"
    R"(]}})";

}  // namespace tavorin::recall::testing
