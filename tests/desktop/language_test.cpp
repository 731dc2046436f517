// The window speaks Romanian also where Qt and libcurl would not: the
// buttons of the boxes and dialogs, dates, and the failures of its HTTP
// requests.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "desktop/DesktopFixture.h"
#include "desktop/DesktopShell.h"
#include "desktop/TransferTexts.h"
#include "platform/HttpClient.h"

using namespace kv;
using namespace kvtest;

namespace {

// The shell here opens real modal boxes, and each call blocks until its box closes. A test
// therefore calls Answer first, which schedules the click, then opens the box, and reads FButtons
// after the call returns.
class RomanianBoxesTest : public ::testing::Test {
protected:
    void SetUp() override { DesktopApp(); }
    // Answers the next box with the button `press`; the texts of its buttons
    // in FButtons once the box closed.
    void Answer(const QString& press) {
        FButtons.clear();
        // The zero timer fires only once an event loop runs, which is the box's own loop, so the
        // box is already the active modal widget. The text is captured by value because the
        // caller's QString may be a temporary that is gone by then.
        QTimer::singleShot(0, [this, press] {
            QWidget* box = QApplication::activeModalWidget();
            ASSERT_NE(box, nullptr);
            QAbstractButton* chosen = nullptr;
            for (QAbstractButton* b : box->findChildren<QAbstractButton*>()) {
                // Buttons that are hidden or have no text are not choices the user can read, so
                // they stay out of the list.
                if (!b->isVisible() || b->text().isEmpty()) continue;
                // The texts are collected before the click, while the box and its buttons still
                // exist.
                FButtons.push_back(b->text().toStdString());
                if (b->text() == press) chosen = b;
            }
            if (chosen) {
                chosen->click();
                return;
            }
            // No such button: the test fails, the box still closes.
            ADD_FAILURE() << "no button " << press.toStdString();
            // Without this the blocking call that opened the box would never return, and the run
            // would hang instead of failing.
            if (auto* dialog = qobject_cast<QDialog*>(box)) dialog->done(QDialog::Rejected);
        });
    }
    TDesktopShell FShell;  // the real boxes
    std::vector<std::string> FButtons;
};

TEST_F(RomanianBoxesTest, MessageAndInputBoxesHaveRomanianButtons) {
    struct TCase {
        TMsgButtons Buttons;
        const char* Press;
        TMsgAnswer Answer;
        std::vector<std::string> Texts;
    };
    // The three-button box appears twice, to show that "Da" and "Anulare" lead to different
    // answers with the same set of buttons.
    const TCase cases[] = {
        {TMsgButtons::Ok, "OK", TMsgAnswer::Ok, {"OK"}},
        {TMsgButtons::YesNo, "Nu", TMsgAnswer::No, {"Da", "Nu"}},
        {TMsgButtons::YesNoCancel, "Da", TMsgAnswer::Yes, {"Da", "Nu", "Anulare"}},
        {TMsgButtons::YesNoCancel, "Anulare", TMsgAnswer::Cancel, {"Da", "Nu", "Anulare"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Press);
        Answer(c.Press);
        EXPECT_EQ(FShell.Message(nullptr, TMsgKind::Question, "Continuati?", c.Buttons), c.Answer);
        // Both lists are sorted because the test fixes which buttons exist, not their order in the
        // box.
        std::vector<std::string> sorted = FButtons;
        std::vector<std::string> wanted = c.Texts;
        std::sort(sorted.begin(), sorted.end());
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(sorted, wanted);
    }

    // Cancel must return false. OK without typing must return true and hand back the prefilled
    // text, so the last check covers the value after both calls.
    std::string value = "localhost";
    Answer("Anulare");
    EXPECT_FALSE(FShell.InputBox(nullptr, "Certificat self-signed", "Host:", value));
    std::sort(FButtons.begin(), FButtons.end());
    EXPECT_EQ(FButtons, (std::vector<std::string>{"Anulare", "OK"}));
    Answer("OK");
    EXPECT_TRUE(FShell.InputBox(nullptr, "Certificat self-signed", "Host:", value));
    EXPECT_EQ(value, "localhost");
}

TEST(RomanianDates, PickersShowDayMonthYearAndRomanianMonthNames) {
    DesktopApp();
    // No locale or format is set on the picker, so the Romanian form has to come from what
    // DesktopApp set up. That call also has to come first, because Qt widgets need an application
    // object.
    QDateTimeEdit picker(QDateTime(QDate(2026, 12, 17), QTime(0, 0)));
    // Needed for the month name check: Qt gives a date editor a calendar widget only when its
    // popup is switched on.
    picker.setCalendarPopup(true);
    EXPECT_EQ(picker.text().toStdString(), "17.12.2026 00:00");
    EXPECT_EQ(picker.calendarWidget()->locale().monthName(12).toStdString(), "decembrie");
}

TEST(TransferTexts, EachFailureIsARomanianSentenceWithTheLibrarysTextAfterIt) {
    struct TCase {
        THttpFailure Failure;
        THttpStage Stage;
        int Errno;
        const char* Library;
        const char* Text;
    };
    // The failure kind alone does not always choose the sentence. For Connect the system error
    // decides, refused against unreachable; for Timeout the stage does, as Connect means no
    // connection was made and Send means the reply did not come. The last row has no library text,
    // and then the brackets are left out too.
    const TCase cases[] = {
        {THttpFailure::Connect, THttpStage::Connect, ECONNREFUSED, "Couldn't connect to server",
         "Conexiune refuzata: niciun program nu asculta pe acest port (Couldn't connect to "
         "server)"},
        {THttpFailure::Connect, THttpStage::Connect, EHOSTUNREACH, "Couldn't connect to server",
         "Serverul nu poate fi contactat in retea (Couldn't connect to server)"},
        {THttpFailure::Resolve, THttpStage::Connect, 0, "Couldn't resolve host name",
         "Numele serverului nu a fost gasit (Couldn't resolve host name)"},
        {THttpFailure::Timeout, THttpStage::Connect, 0, "Timeout was reached",
         "Conexiunea nu s-a realizat in timpul de asteptare (Timeout was reached)"},
        {THttpFailure::Timeout, THttpStage::Send, 0, "Timeout was reached",
         "Raspunsul nu a venit in timpul de asteptare (Timeout was reached)"},
        {THttpFailure::Tls, THttpStage::Connect, 0,
         "SSL peer certificate or SSH remote key was not OK",
         "Conexiunea HTTPS a esuat: certificatul serverului nu este acceptat (SSL peer "
         "certificate or SSH remote key was not OK)"},
        {THttpFailure::Receive, THttpStage::Send, 0,
         "Server returned nothing (no headers, no data)",
         "Serverul a inchis conexiunea fara raspuns complet (Server returned nothing (no "
         "headers, no data))"},
        {THttpFailure::Send, THttpStage::Send, 0, "Failed sending data to the peer",
         "Cererea nu a putut fi trimisa (Failed sending data to the peer)"},
        {THttpFailure::Setup, THttpStage::Connect, 0, "URL using bad/illegal format or missing URL",
         "Adresa ceruta nu este valida (URL using bad/illegal format or missing URL)"},
        {THttpFailure::Other, THttpStage::Connect, 0, "", "Eroare de comunicatie"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        // A new result for each row, so no field keeps a value from the row before.
        THttpResult r;
        r.Failure = c.Failure;
        r.Stage = c.Stage;
        r.OsErrno = c.Errno;
        r.ErrorMsg = c.Library;
        EXPECT_EQ(TransferFailureText(r), c.Text);
    }
}

}  // namespace
