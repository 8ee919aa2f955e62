// SPDX-License-Identifier: MIT
// The console client's event lines as a bot parses them: every UIN a number,
// at any depth, every text a text, every time ISO 8601 in UTC.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "EventPrinter.h"
#include "zorvel/client/ICQClient.h"
#include "zorvel/platform/EventLoop.h"

namespace zorvel::test {
namespace {

// Builds a list in the order given; the caller owns it and can hand it straight to a handler that
// takes ownership. The items must not be null.
std::unique_ptr<TStringList> Strings(std::initializer_list<const char*> items) {
    auto list = std::make_unique<TStringList>();
    for (const char* item : items) list->Add(item);
    return list;
}

// Every line the printer wrote to a file of its own, in order.
class TPrinted {
public:
    // The printer is built from FFile, so FFile has to stay declared before FPrinter: members are
    // initialized in declaration order.
    TPrinted() : FFile(std::tmpfile()), FPrinter(FFile) {}
    // The stream closes before FPrinter is destroyed, so the printer must not write during its own
    // destruction.
    ~TPrinted() { std::fclose(FFile); }
    cli::TEventPrinter& Printer() { return FPrinter; }
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        // Going back to the start also flushes what was written, which C requires before a stream
        // changes from writing to reading.
        std::rewind(FFile);
        // A line longer than 4095 characters would come back as several entries, so expected lines
        // have to stay below that.
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, FFile)) {
            std::string line = buffer;
            if (!line.empty() && line.back() == '\n') line.pop_back();
            lines.push_back(line);
        }
        // The loop stopped at the end of the file, so the printer may write to the stream again
        // and a later call returns the old lines too.
        return lines;
    }

private:
    std::FILE* FFile;
    cli::TEventPrinter FPrinter;
};

struct TCase {
    const char* Name;
    // Calls the client's handlers directly, with no login or network, so the printer must be
    // attached first. It may raise several events.
    std::function<void(TICQClient&)> Raise;
    // Several events give several lines, joined by a newline with none at the end.
    const char* Line; // the line without its "time"
};

TEST(EventPrinter, UINsAreNumbersAtAnyDepthAndTextsStayTexts) {
    // The records mix numeric UINs with digit-only texts, so a printer that judged by content
    // instead of by field would fail. Lambdas below capture both by reference, so they must
    // outlive the cases.
    TFTRequestRec file;
    file.UIN = 1003;
    file.FileName = "1004";
    TServerList stored(1);
    stored[0].UIN = 1005;
    stored[0].Nick = "42";
    const std::vector<TCase> cases = {
        {"message: digits as the text stay a text",
         [](TICQClient& c) { c.OnMessageRecv(&c, "007", "1002"); },
         R"({"event":"OnMessageRecv","Msg":"007","UIN":1002})"},
        {"a received contact list: records of UIN and nick, the nick after the first =",
         [](TICQClient& c) { c.OnContactListRecv(&c, "1001", Strings({"1002=Bob", "1003=a=b", "77=123"})); },
         R"({"event":"OnContactListRecv","UIN":1001,"ContactList":[{"UIN":1002,"Nick":"Bob"},)"
         R"({"UIN":1003,"Nick":"a=b"},{"UIN":77,"Nick":"123"}]})"},
        {"a contact list without entries",
         [](TICQClient& c) { c.OnContactListRecv(&c, "1001", nullptr); },
         R"({"event":"OnContactListRecv","UIN":1001,"ContactList":[]})"},
        {"search result: a numeric nick stays a text",
         [](TICQClient& c) { c.OnUserFound(&c, "1006", "12345", "", "", "", 1, 2, 30, true, false); },
         R"({"event":"OnUserFound","UIN":1006,"Nick":"12345","FirstName":"","LastName":"",)"
         R"("Email":"","Status":1,"Gender":2,"Age":30,"SearchComplete":true,"Authorize":false})"},
        {"the stored list",
         [&](TICQClient& c) { c.OnServerListRecv(&c, std::make_unique<TServerList>(stored)); },
         R"({"event":"OnServerListRecv","SrvContactList":[{"UIN":1005,"Nick":"42","ItemType":0,)"
         R"("ItemID":0,"GroupID":0,"GroupName":"","AwaitingAuth":false}]})"},
        {"a file request's record",
         [&](TICQClient& c) { c.OnFTRequest(&c, file); },
         R"({"event":"OnFTRequest","RequestRec":{"ViaServer":false,"Cookie1":0,"Cookie2":0,"UIN":1003,)"
         R"("Description":"","FileName":"1004","FileSize":0,"Sequence":0,"Port":0}})"},
        {"a list of texts keeps its digits as texts",
         [](TICQClient& c) { c.OnUserInfoInterests(&c, "1007", Strings({"12", "chess"})); },
         R"({"event":"OnUserInfoInterests","UIN":1007,"Interests":["12","chess"]})"},
        {"a new UIN", [](TICQClient& c) { c.OnNewUINRegistered(&c, "4294967295"); },
         R"({"event":"OnNewUINRegistered","UIN":4294967295})"},
        {"no UIN: beyond 32 bits, letters, empty",
         [](TICQClient& c) {
             // 4294967296 is 2^32, one more than the largest UIN, which the case before prints as
             // a number. Values that are no UIN are kept as quoted text, not cut short or dropped.
             c.OnUserOffline(&c, "4294967296");
             c.OnUserOffline(&c, "abc1");
             c.OnUserOffline(&c, "");
         },
         R"({"event":"OnUserOffline","UIN":"4294967296"})"
         "\n"
         R"({"event":"OnUserOffline","UIN":"abc1"})"
         "\n"
         R"({"event":"OnUserOffline","UIN":""})"},
        {"an SMS reply dated as mail is: UTC",
         [](TICQClient& c) { c.OnSMSReply(&c, "ICQ", "+4912", "Wed, 19 Jun 2002 08:42:14 GMT", "ok"); },
         R"({"event":"OnSMSReply","Source":"ICQ","SmsSender":"+4912","Time":"2002-06-19T08:42:14.000Z","Text":"ok"})"},
        {"an SMS reply with an offset, past midnight UTC",
         [](TICQClient& c) { c.OnSMSReply(&c, "", "", "1 Mar 2024 01:30:00 +0200", ""); },
         R"({"event":"OnSMSReply","Source":"","SmsSender":"","Time":"2024-02-29T23:30:00.000Z","Text":""})"},
        {"an SMS time of another form stays the gateway's text",
         [](TICQClient& c) { c.OnSMSReply(&c, "", "", "yesterday 08:42", ""); },
         R"({"event":"OnSMSReply","Source":"","SmsSender":"","Time":"yesterday 08:42","Text":""})"},
    };
    // The time must be the last member of the line, in UTC with milliseconds. The match is
    // case-sensitive, so the "Time" of an SMS reply is not taken for it.
    const std::regex time(R"(,"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"\}$)");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case gets a fresh loop, client and file, so no line carries over into the next
        // comparison.
        TEventLoop loop;
        TICQClient client(nullptr, loop);
        TPrinted printed;
        printed.Printer().Attach(client, false);
        c.Raise(client);
        std::string lines;
        for (const std::string& line : printed.Lines()) {
            std::smatch m;
            // A line without a valid time ends the whole test, since there is no position to cut
            // at; a wrong line further down only fails its own case.
            ASSERT_TRUE(std::regex_search(line, m, time)) << line;
            // Cuts from the comma before "time" and puts the closing brace back:
            // {"event":"X","time":"..."} becomes {"event":"X"}.
            lines += (lines.empty() ? "" : "\n") + line.substr(0, static_cast<size_t>(m.position(0))) + "}";
        }
        // Compares exact text, so the order of the members and the absence of spaces count too, as
        // does an extra or missing event.
        EXPECT_EQ(lines, c.Line);
    }
}

} // namespace
} // namespace zorvel::test
