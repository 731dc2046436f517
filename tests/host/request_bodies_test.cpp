// Request bodies against the running service: each route takes a body only
// as large as it can need (a JSON form, a document with lines, a file), and
// refuses a larger one from its announced length, or while its chunks
// arrive, before the body has been sent; a body with broken framing gets an
// answer; wide and deep JSON within a route's limit is answered.
#include <gtest/gtest.h>
#include <poll.h>

#include <memory>
#include <string>
#include <vector>

#include "support/ServiceProcess.h"

using namespace kvtest;

namespace {

std::string PostHead(const std::string& path, size_t length) {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
}

std::string StatusLine(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
}

std::string Chunk(const std::string& data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

}  // namespace

TEST(RequestBodies, ABodyLargerThanItsRouteTakesIsRefusedBeforeItIsSent) {
    TServiceProcess svc;
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    struct TCase {
        const char* Path;
        size_t Length;
        const char* Limit;
    };
    const TCase cases[] = {
        {"/sale/logout", 390u << 10, "64 KiB"},
        {"/sale/clients/save", (64u << 10) + 1, "64 KiB"},
        {"/nu/exista", 1u << 20, "64 KiB"},
        {"/fiscal/receipt", (256u << 10) + 1, "256 KiB"},
        {"/sale/receipts/create", 2u << 20, "256 KiB"},
        {"/sale/upload-image", (64u << 20) + 1, "64 MiB"},
        {"/sale/nomenclatoare/restore/inspect", 60u << 20, ""},
    };
    // All at once, each with only the head and a few KiB of its body sent:
    // the refusal arrives while the client still holds the rest.
    std::vector<std::unique_ptr<TRawConnection>> conns;
    for (const auto& c : cases) {
        auto conn = std::make_unique<TRawConnection>();
        ASSERT_TRUE(conn->Connect(svc.Port()));
        ASSERT_TRUE(conn->Send(PostHead(c.Path, c.Length) + std::string(4096, '{')));
        conns.push_back(std::move(conn));
    }
    for (size_t i = 0; i < conns.size(); ++i) {
        SCOPED_TRACE(cases[i].Path);
        if (!*cases[i].Limit) continue;  // a file route: it waits for its body
        const std::string reply = conns[i]->ReadUntil("}");
        EXPECT_EQ(StatusLine(reply), "HTTP/1.1 413 Payload Too Large") << reply;
        const std::string text =
            std::string("\"errorMessage\":\"Corpul cererii depaseste limita de ") + cases[i].Limit +
            ".\"";
        EXPECT_NE(reply.find(text), std::string::npos) << reply;
        EXPECT_TRUE(conns[i]->WaitClosed());
    }
    // The file route still takes a body of that size: it gets to its session check.
    const std::string rest = std::string((60u << 20) - 4096, 'x');
    ASSERT_TRUE(conns.back()->Send(rest));
    EXPECT_EQ(StatusLine(conns.back()->ReadUntil("}")), "HTTP/1.1 401 Unauthorized");

    // Bodies each route takes whole: files (uploads, restores, the reference
    // script) of some MiB, and a document of wide JSON read before any guard.
    std::string wide = "{\"lines\":[";
    while (wide.size() < (256u << 10) - 10) wide += "{},";
    wide += "{}]}";
    const struct {
        const char* Path;
        std::string Body;
        int Status;
    } taken[] = {
        {"/sale/upload-image", std::string(3u << 20, 'a'), 401},
        {"/sale/nomenclatoare/restore/inspect", std::string(3u << 20, 'b'), 401},
        {"/sale/refdata/update", std::string(3u << 20, 'c'), 401},
        {"/fiscal/receipt", wide, 403},
        {"/sale/logout", std::string(60u << 10, ' '), 200},
    };
    for (const auto& t : taken) {
        SCOPED_TRACE(t.Path);
        EXPECT_EQ(svc.Post(t.Path, t.Body).Status, t.Status);
    }
    EXPECT_EQ(svc.Stop(), 0) << svc.Diagnostics();
}

TEST(RequestBodies, ChunkedBodiesStopAtTheRoutesLimitAndBrokenOnesAreAnswered) {
    TServiceProcess svc;
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    const std::string chunkedHead =
        "POST /sale/logout HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    {
        // Chunks past the 64 KiB of the route, and no end: the refusal comes
        // without the rest of the body.
        TRawConnection c;
        ASSERT_TRUE(c.Connect(svc.Port()));
        std::string sent = chunkedHead;
        for (int i = 0; i < 10; ++i) sent += Chunk(std::string(8192, ' '));
        ASSERT_TRUE(c.Send(sent));
        const std::string reply = c.ReadUntil("}");
        EXPECT_EQ(StatusLine(reply), "HTTP/1.1 413 Payload Too Large") << reply;
        EXPECT_NE(reply.find("Corpul cererii depaseste limita de 64 KiB."), std::string::npos);
    }
    const std::string broken[] = {
        "zz\r\n{}\r\n0\r\n\r\n",         // a size that is no number
        "2\r\n{}xx\r\n0\r\n\r\n",        // more data than the size says
        "ffffffffffffffffff\r\n{}\r\n",  // a size beyond any number
    };
    for (const auto& body : broken) {
        SCOPED_TRACE(body);
        TRawConnection c;
        ASSERT_TRUE(c.Connect(svc.Port()));
        ASSERT_TRUE(c.Send(chunkedHead + body));
        const std::string reply = c.ReadUntilClosed();
        EXPECT_EQ(StatusLine(reply), "HTTP/1.1 400 Bad Request") << reply;
        EXPECT_NE(reply.find("Cerere HTTP invalida."), std::string::npos) << reply;
    }
    // A chunked body within the limit is taken as before.
    TRawConnection ok;
    ASSERT_TRUE(ok.Connect(svc.Port()));
    ASSERT_TRUE(ok.Send(chunkedHead + Chunk("{\"token\":") + Chunk("\"x\"}") + "0\r\n\r\n"));
    EXPECT_EQ(StatusLine(ok.ReadUntil("}")), "HTTP/1.1 200 OK");
    EXPECT_EQ(svc.Stop(), 0) << svc.Diagnostics();
}
