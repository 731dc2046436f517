// Small JSON shapes the sales routes share.
#pragma once

#include <vector>

#include "host/JsonReply.h"

namespace kv {

// A JSON array of the rows, each turned into JSON by AToJson, in their order.
template <typename T, typename F>
TJson ArrayOf(const std::vector<T>& ARows, F AToJson) {
    TJson a = TJson::array();
    for (const auto& r : ARows) a.push_back(AToJson(r));
    return a;
}

// {"success":true,"items":[...]} with 200.
template <typename T, typename F>
void SendItems(THttpResponse& response, const std::vector<T>& ARows, F AToJson) {
    TJson reply;
    reply["success"] = true;
    reply["items"] = ArrayOf(ARows, AToJson);
    SendJsonDoc(response, 200, reply);
}

}  // namespace kv
