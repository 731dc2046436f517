#include "salesapi/ImageUploadRoutes.h"

#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "host/ServerRoutes.h"
#include "platform/AtomicFile.h"
#include "platform/Base64.h"
#include "platform/Random.h"
#include "platform/Text.h"
#include "salesapi/CatalogueRouteChecks.h"
#include "salesapi/SessionChecks.h"

namespace kv {
namespace {

bool IsImageExtension(const std::string& AExt) {
    for (const char* e : {"png", "jpg", "jpeg", "gif", "webp"})
        if (AExt == e) return true;
    return false;
}

// What one category of pictures may hold. Pictures are never removed (a
// record keeps the path of the one it shows), so a re-upload adds a file;
// without these limits one session could fill the disk in seconds. A tile of
// the sale screen or a logo needs far less than the size; the count leaves a
// picture for every product of a large shop and room for replacing them.
struct TUploadLimit {
    const char* Category;
    std::size_t MaxKiB;
    std::size_t MaxFiles;
};

constexpr TUploadLimit kUploadLimits[] = {
    {"categorii", 512, 1000}, {"subcategorii", 512, 2000}, {"sectii", 512, 500},
    {"produse", 512, 20000},  {"notaplata", 256, 100},     {"facturi", 512, 100},
};

const TUploadLimit& LimitOf(const std::string& ACategory) {
    for (const TUploadLimit& l : kUploadLimits)
        if (ACategory == l.Category) return l;
    return kUploadLimits[0];  // not reached: the category was checked
}

std::size_t FileCount(const std::string& AFolder) {
    namespace fs = std::filesystem;
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(AFolder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) ++n;
    return n;
}

// A fresh GUID as 32 lower-case hexadecimal digits.
std::string NewFileStem() {
    std::string stem;
    for (char c : LowerAscii(NewGuid()))
        if (c != '-') stem += c;
    return stem;
}

// ACountLock: held while a category's files are counted and the new one is
// written, so uploads at the same time cannot pass the count together.
void HandleUploadImage(const THttpRequest& request, THttpResponse& response, std::mutex& ACountLock,
                       TSaleSessions& sessions) {
    TJson body;
    if (!ReadSignedInPost(sessions, request, response, body)) return;
    const std::string data = JsonStr(body, "data");
    const std::string ext = LowerAscii(TrimControl(JsonStr(body, "ext")));
    const std::string category = LowerAscii(TrimControl(JsonStr(body, "category")));
    if (data.empty()) return SendError(response, 400, 400, "Lipseste continutul imaginii.");
    if (!IsUploadCategory(category))
        return SendError(response, 400, 400, "Categorie de upload invalida.");
    if (!IsImageExtension(ext))
        return SendError(response, 400, 400, "Extensie neacceptata - doar png/jpg/jpeg/gif/webp.");
    // The decoder skips what is no Base64 letter, so it cannot refuse a text;
    // the content is not examined.
    const std::string bytes = Base64DecodeLenient(data);
    const TUploadLimit& limit = LimitOf(category);
    if (bytes.size() > limit.MaxKiB * 1024)
        return SendError(response, 413, 413,
                         "Imaginea are " + std::to_string((bytes.size() + 1023) / 1024) +
                             " KB - la categoria \"" + category +
                             "\" se accepta imagini de cel mult " + std::to_string(limit.MaxKiB) +
                             " KB.");
    const std::string folder = UploadsFolder(category);
    const std::string name = NewFileStem() + "." + ext;
    {
        const std::lock_guard<std::mutex> hold(ACountLock);
        const std::size_t files = FileCount(folder);
        if (files >= limit.MaxFiles)
            return SendError(response, 409, 409,
                             "Categoria \"" + category + "\" are deja " +
                                 CountText(static_cast<int64_t>(files), "imagine", "imagini") +
                                 ", iar limita este de " + std::to_string(limit.MaxFiles) +
                                 " - stergeti imaginile nefolosite din Web/uploads/" + category +
                                 " inainte de a incarca altele.");
        try {
            WriteFileAtomic(folder + "/" + name, bytes);
        } catch (const std::exception& e) {
            return SendFailure(response, 200,
                               std::string("Eroare la scrierea fisierului: ") + e.what());
        }
    }
    TJson reply;
    reply["success"] = true;
    reply["path"] = "/uploads/" + category + "/" + name;
    SendJsonDoc(response, 200, reply);
}

}  // namespace

void RegisterImageUploadRoutes(TRouteTable& routes, TSaleSessions& sessions) {
    routes.Add(
        "/sale/upload-image",
        [countLock = std::make_shared<std::mutex>(), &sessions](const THttpRequest& request,
                                                                THttpResponse& response) {
            HandleUploadImage(request, response, *countLock, sessions);
        },
        kFileBodyLimit);
}

}  // namespace kv
