// SPDX-License-Identifier: MIT
#include "MessengerWindow.h"

#include "zorvel/Version.h"

#include <QAction>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "StatusPictures.h"

namespace zorvel::app {

namespace {

// A label whose text changes keeps its accessible name (what it is) and
// offers the text as its description, which screen readers read after it.
void SetLabelText(QLabel* Label, const QString& Text) {
    Label->setText(Text);
    Label->setAccessibleDescription(Text);
}

// Text is UTF-8 std::string on the logic's side and QString on Qt's. Q goes by the string's size,
// not by a closing zero, and S is the way back.
QString Q(const std::string& S) { return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size())); }
std::string S(const QString& Q) { return Q.toUtf8().toStdString(); }

// The item data holding a row's UIN. Rows that stand for no one, such as group headings and the
// line for an empty search, leave it unset; it then reads as 0, and the handlers take 0 as nothing
// to open.
constexpr int UINRole = Qt::UserRole + 1;

qreal ScreenRatio() {
    // There may be no screen at all, as when the last one is unplugged; 1.0 then stands in for the
    // ratio.
    const QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->devicePixelRatio() : 1.0;
}

// Names a control for the accessibility tree (and for the tests).
template <class TWidget> TWidget* Named(TWidget* W, const char* Id, const QString& Name) {
    // The object name is a fixed identifier, the accessible name a translated text. The widget is
    // handed back, so it can be created, named and stored in one expression.
    W->setObjectName(QString::fromLatin1(Id));
    W->setAccessibleName(Name);
    return W;
}

} // namespace

// The names are looked up in the window's translation context, as a free function has none of its
// own. The empty string at the end is for a value outside the enumeration.
QString StatusChoiceName(TStatusChoice Choice) {
    switch (Choice) {
    case TStatusChoice::Online: return TMessengerWindow::tr("Online");
    case TStatusChoice::FreeForChat: return TMessengerWindow::tr("Free for chat");
    case TStatusChoice::Away: return TMessengerWindow::tr("Away");
    case TStatusChoice::NA: return TMessengerWindow::tr("N/A");
    case TStatusChoice::Occupied: return TMessengerWindow::tr("Occupied");
    case TStatusChoice::DND: return TMessengerWindow::tr("Do not disturb");
    case TStatusChoice::Invisible: return TMessengerWindow::tr("Invisible");
    case TStatusChoice::Offline: return TMessengerWindow::tr("Offline");
    }
    return QString();
}

// Serves icons from a cache with one slot for each status, filled on first use. When the screen's
// ratio changes, the whole cache is dropped, since its pictures were drawn for the old one.
QIcon StatusChoiceIcon(TStatusChoice Choice) {
    const int picture = StatusPictureOf(Choice);
    const qreal ratio = ScreenRatio();
    // Drawn once per screen ratio: a long list asks for them thousands of
    // times. The pixmaps go with the application, not after it.
    static qreal cachedRatio = 0;
    static QIcon cache[StatusChoiceCount];
    static bool cleared = false;
    if (!cleared) {
        qAddPostRoutine([] {
            for (QIcon& i : cache) i = QIcon();
            cachedRatio = 0;
        });
        cleared = true;
    }
    // The ratio starts at 0, which no screen has, so the first call passes through here as well.
    if (cachedRatio != ratio) {
        for (QIcon& i : cache) i = QIcon();
        cachedRatio = ratio;
    }
    // A reference into the cache, so the pixmaps added below fill the slot itself and the next
    // call finds it not null.
    QIcon& cached = cache[static_cast<int>(Choice)];
    if (!cached.isNull()) return cached;
    QIcon& icon = cached;
    // A status without a picture of its own gives a negative number; picture 0 is then drawn, with
    // the last argument set to tell the two apart.
    icon.addPixmap(QPixmap::fromImage(StatusPictureFor(picture < 0 ? 0 : picture, ratio, picture < 0)));
    // A second picture at ratio 1.0 goes in beside the scaled one, for places that draw at plain
    // resolution. At ratio 1.0 it would be the same picture twice.
    if (ratio != 1.0)
        icon.addPixmap(QPixmap::fromImage(StatusPictureFor(picture < 0 ? 0 : picture, 1.0, picture < 0)));
    return icon;
}

// Walks through the links in the text, escaping what lies between them and wrapping each link in
// an anchor. Escaping is done piece by piece, not on the whole text first, because the pattern has
// to see the characters as typed: "&" inside an address would otherwise already be "&amp;" when
// matched.
QString MessageHtml(const QString& Text) {
    static const QRegularExpression link(
        QStringLiteral(R"((https?://[^\s<>"]+|www\.[^\s<>"]+))"),
        QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype at = 0;
    auto it = link.globalMatch(Text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += Text.mid(at, m.capturedStart() - at).toHtmlEscaped();
        QString url = m.captured(0);
        // A sentence's full stop or bracket after a link is not part of it.
        while (!url.isEmpty() && QStringLiteral(".,;:!?)]").contains(url.back())) url.chop(1);
        const QString href = url.startsWith(QStringLiteral("www."), Qt::CaseInsensitive) ? "http://" + url : url;
        // Both values go into one arg call, which fills the places in a single pass. With two
        // calls in a row, a "%20" inside the address could be taken for a place to fill by the
        // second.
        out += QStringLiteral("<a href=\"%1\">%2</a>").arg(href.toHtmlEscaped(), url.toHtmlEscaped());
        at = m.capturedStart() + url.size();
    }
    out += Text.mid(at).toHtmlEscaped();
    // Comes after the escaping, or the tags themselves would be escaped.
    out.replace('\n', QStringLiteral("<br>"));
    return out;
}

// --- Settings dialog ------------------------------------------------------------

TSettingsDialog::TSettingsDialog(TMessengerLogic& Logic, QWidget* Parent) : QDialog(Parent), FLogic(Logic) {
    setWindowTitle(tr("Zorvel settings"));
    auto* form = new QFormLayout;
    UIN = Named(new QLineEdit, "uin", tr("UIN"));
    // Ten digits are as many as the largest UIN, 4294967295, has. The pattern does not check the
    // value: a number above that turns into 0 in Settings.
    UIN->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{1,10}"), UIN));
    Nick = Named(new QLineEdit, "nick", tr("Nickname"));
    PasswordEdit = Named(new QLineEdit, "password", tr("Password"));
    PasswordEdit->setEchoMode(QLineEdit::Password);
    // The field stays empty even when a password is known; an empty field is to be read as no
    // change.
    PasswordEdit->setPlaceholderText(tr("unchanged"));
    Remember = Named(new QCheckBox(tr("Remember password")), "remember", tr("Remember password"));
    RememberWhy = Named(new QLabel, "rememberWhy", tr("Why the password cannot be remembered"));
    RememberWhy->setWordWrap(true);
    Host = Named(new QLineEdit, "host", tr("Server"));
    Port = Named(new QSpinBox, "port", tr("Port"));
    Port->setRange(1, 65535);
    UseTLS = Named(new QCheckBox(tr("Use TLS")), "tls", tr("Use TLS"));
    LoginMethod = Named(new QComboBox, "loginMethod", tr("Login method"));
    // The visible names are translated, so the value stored is the item's data. Default carries an
    // empty string.
    LoginMethod->addItem(tr("Default"), QString());
    LoginMethod->addItem(tr("Password hash (MD5)"), QStringLiteral("challenge"));
    LoginMethod->addItem(tr("Scrambled password (classic)"), QStringLiteral("legacy"));
    ProxyType = Named(new QComboBox, "proxyType", tr("Proxy"));
    // These items carry no data: their row number is the proxy type. Load and Settings cast
    // between the two, so the order here must stay that of TMessengerProxy.
    ProxyType->addItem(tr("No proxy"));
    ProxyType->addItem(QStringLiteral("SOCKS4"));
    ProxyType->addItem(QStringLiteral("SOCKS5"));
    ProxyHost = Named(new QLineEdit, "proxyHost", tr("Proxy host"));
    ProxyPort = Named(new QSpinBox, "proxyPort", tr("Proxy port"));
    ProxyPort->setRange(0, 65535);
    ProxyUser = Named(new QLineEdit, "proxyUser", tr("Proxy user"));
    ProxyResolve = Named(new QCheckBox(tr("Resolve names through the proxy")), "proxyResolve",
                         tr("Resolve names through the proxy"));
    CodePage = Named(new QComboBox, "codePage", tr("Code page of old clients"));
    CodePage->addItem(tr("Default"), QString());
    for (const char* cp : {"windows-1251", "windows-1252", "koi8-r", "iso-8859-1"}) CodePage->addItem(cp, cp);
    StartHidden = Named(new QCheckBox(tr("Start hidden in the tray")), "startHidden", tr("Start hidden in the tray"));
    Register = Named(new QPushButton(tr("Register a new UIN…")), "register", tr("Register a new UIN"));

    form->addRow(tr("&UIN:"), UIN);
    form->addRow(tr("&Nickname:"), Nick);
    form->addRow(tr("&Password:"), PasswordEdit);
    form->addRow(QString(), Remember);
    form->addRow(QString(), RememberWhy);
    form->addRow(tr("&Server:"), Host);
    form->addRow(tr("P&ort:"), Port);
    form->addRow(QString(), UseTLS);
    form->addRow(tr("&Login method:"), LoginMethod);
    form->addRow(tr("Pro&xy:"), ProxyType);
    form->addRow(tr("Proxy &host:"), ProxyHost);
    form->addRow(tr("Proxy p&ort:"), ProxyPort);
    form->addRow(tr("Proxy &user:"), ProxyUser);
    form->addRow(QString(), ProxyResolve);
    form->addRow(tr("&Code page:"), CodePage);
    form->addRow(QString(), StartHidden);
    form->addRow(QString(), Register);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setAccessibleName(tr("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setAccessibleName(tr("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* box = new QVBoxLayout(this);
    box->addLayout(form);
    box->addWidget(buttons);
    // Registering goes straight to the logic, whether or not the dialog is accepted later. The
    // answer comes back through TMessengerWindow::Registered, which puts the new number into the
    // UIN field.
    connect(Register, &QPushButton::clicked, this, [this] {
        bool ok = false;
        const QString pass = QInputDialog::getText(this, tr("Register a new UIN"),
                                                   tr("Password for the new UIN:"), QLineEdit::Password,
                                                   QString(), &ok);
        // A cancelled question and an empty password both end here without a request.
        if (ok && !pass.isEmpty()) FLogic.RegisterNewUIN(S(pass));
    });
}

// Brings each control in line with the settings as they are now, dropping what was typed and not
// accepted before. The password field is cleared, not filled.
void TSettingsDialog::Load() {
    const TMessengerSettings& s = FLogic.Settings();
    UIN->setText(s.UIN ? QString::number(s.UIN) : QString());
    Nick->setText(Q(s.Nick));
    PasswordEdit->clear();
    // Without a store for passwords the box is cleared and disabled, and the reason is shown
    // beneath it and as its tooltip. With a store the reason is empty and its label takes no room.
    const bool store = FLogic.CanRememberPassword();
    Remember->setEnabled(store);
    Remember->setChecked(store && s.RememberPassword);
    RememberWhy->setText(store ? QString() : Q(FLogic.WhyNoPasswordStore()));
    RememberWhy->setVisible(!store);
    Remember->setToolTip(RememberWhy->text());
    Host->setText(Q(s.Host));
    Port->setValue(s.Port);
    UseTLS->setChecked(s.UseTLS);
    // findData gives -1 for a stored value the list does not hold; qMax turns that into row 0,
    // Default. The code page below is treated the same way.
    LoginMethod->setCurrentIndex(qMax(0, LoginMethod->findData(Q(s.LoginMethod))));
    ProxyType->setCurrentIndex(static_cast<int>(s.ProxyType));
    ProxyHost->setText(Q(s.ProxyHost));
    ProxyPort->setValue(s.ProxyPort);
    ProxyUser->setText(Q(s.ProxyUser));
    ProxyResolve->setChecked(s.ProxyResolve);
    CodePage->setCurrentIndex(qMax(0, CodePage->findData(Q(s.LegacyCodePage))));
    StartHidden->setChecked(s.StartHidden);
    // A new UIN can be asked for only while the messenger is not online with an account.
    Register->setEnabled(FLogic.Connection().State != TConnectionState::Online);
}

// Starts from a copy of the current settings, so that fields without a control here, the away
// message among them, come through unchanged.
TMessengerSettings TSettingsDialog::Settings() const {
    TMessengerSettings s = FLogic.Settings();
    // An empty field gives 0, which ShowSettings takes as no account and applies nothing.
    s.UIN = UIN->text().toUInt();
    s.Nick = S(Nick->text());
    // A disabled box counts as not ticked, so the wish to remember is dropped where there is no
    // store to hold the password.
    s.RememberPassword = Remember->isEnabled() && Remember->isChecked();
    s.Host = S(Host->text().trimmed());
    // The spin box is limited to 65535, so the cast to 16 bits loses nothing.
    s.Port = static_cast<uint16_t>(Port->value());
    s.UseTLS = UseTLS->isChecked();
    s.LoginMethod = S(LoginMethod->currentData().toString());
    s.ProxyType = static_cast<TMessengerProxy>(ProxyType->currentIndex());
    s.ProxyHost = S(ProxyHost->text().trimmed());
    s.ProxyPort = static_cast<uint16_t>(ProxyPort->value());
    s.ProxyUser = S(ProxyUser->text());
    s.ProxyResolve = ProxyResolve->isChecked();
    s.LegacyCodePage = S(CodePage->currentData().toString());
    s.StartHidden = StartHidden->isChecked();
    return s;
}

QString TSettingsDialog::Password() const { return PasswordEdit->text(); }

// --- Conversation page --------------------------------------------------------------

TConversationPage::TConversationPage(TMessengerWindow& Window, uint32_t UIN)
    : FWindow(Window), FUIN(UIN) {
    setObjectName(QStringLiteral("conversation-%1").arg(UIN));
    const QString who = Q(Window.Logic().DisplayName(UIN));
    setAccessibleName(TMessengerWindow::tr("Conversation with %1").arg(who));

    AuthBar = Named(new QFrame, "authBar", TMessengerWindow::tr("Authorization request"));
    AuthBar->setFrameShape(QFrame::StyledPanel);
    AuthText = new QLabel;
    AuthText->setWordWrap(true);
    DenyReason = Named(new QLineEdit, "denyReason", TMessengerWindow::tr("Reason for denying"));
    DenyReason->setPlaceholderText(TMessengerWindow::tr("Reason (when denying)"));
    Allow = Named(new QPushButton(TMessengerWindow::tr("&Allow")), "allow", TMessengerWindow::tr("Allow"));
    Deny = Named(new QPushButton(TMessengerWindow::tr("&Deny")), "deny", TMessengerWindow::tr("Deny"));
    auto* authRow = new QHBoxLayout(AuthBar);
    authRow->addWidget(AuthText, 1);
    authRow->addWidget(DenyReason);
    authRow->addWidget(Allow);
    authRow->addWidget(Deny);
    AuthBar->hide();
    // The bar is not hidden here: that is left to AuthRequestClosed, which the logic calls and
    // which ends in HideAuthRequest. The reason typed goes along with a refusal, not with a
    // permission.
    connect(Allow, &QPushButton::clicked, this, [this] { FWindow.Logic().AnswerAuthRequest(FUIN, true, {}); });
    connect(Deny, &QPushButton::clicked, this,
            [this] { FWindow.Logic().AnswerAuthRequest(FUIN, false, S(DenyReason->text())); });

    StrangerBar = Named(new QFrame, "strangerBar", TMessengerWindow::tr("Not in your contact list"));
    StrangerBar->setFrameShape(QFrame::StyledPanel);
    auto* strangerRow = new QHBoxLayout(StrangerBar);
    strangerRow->addWidget(new QLabel(TMessengerWindow::tr("%1 is not in your contact list.").arg(who)), 1);
    AddStranger = Named(new QPushButton(TMessengerWindow::tr("Add to contacts")), "addStranger",
                        TMessengerWindow::tr("Add to contacts"));
    strangerRow->addWidget(AddStranger);
    connect(AddStranger, &QPushButton::clicked, this, [this] { FWindow.AddContactAsked(FUIN); });
    const TContact* c = Window.Logic().FindContact(UIN);
    // A UIN the logic does not know counts as a stranger, like one it knows that is not in the
    // list. The same test is repeated whenever a message is added or the contact list is rebuilt.
    StrangerBar->setVisible(!c || !c->InList);

    OfferBar = Named(new QFrame, "offerBar", TMessengerWindow::tr("Contacts received"));
    OfferBar->setFrameShape(QFrame::StyledPanel);
    OfferText = new QLabel;
    OfferText->setWordWrap(true);
    AddOffered = Named(new QPushButton(TMessengerWindow::tr("Add them")), "addOffered",
                       TMessengerWindow::tr("Add the contacts received"));
    auto* offerRow = new QHBoxLayout(OfferBar);
    offerRow->addWidget(OfferText, 1);
    offerRow->addWidget(AddOffered);
    OfferBar->hide();
    connect(AddOffered, &QPushButton::clicked, this, [this] {
        // Adds each contact under the nickname it was sent with. The list is then emptied, so one
        // offer is taken once.
        for (const auto& [uin, nick] : FOffered) FWindow.Logic().AddContact(uin, nick);
        FOffered.clear();
        OfferBar->hide();
    });

    DetailsLabel = Named(new QLabel, "details", TMessengerWindow::tr("Contact details"));
    DetailsLabel->setWordWrap(true);
    DetailsLabel->setFrameShape(QFrame::StyledPanel);
    DetailsLabel->setMargin(4);
    DetailsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    DetailsLabel->hide();

    History = Named(new QTextBrowser, "history", TMessengerWindow::tr("Messages"));
    History->setOpenExternalLinks(true);
    History->setFocusPolicy(Qt::StrongFocus);
    // Reaching the top of the messages asks for older ones. An empty page is left alone, as it
    // sits at 0 without anyone having scrolled. The flag matters because adding entries redraws
    // the text and moves this same bar: a return to 0 while LoadOlder runs would otherwise ask
    // again from within.
    connect(History->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        if (v == 0 && !FLoadingOlder && !FEntries.empty()) {
            FLoadingOlder = true;
            FWindow.Logic().LoadOlder(FUIN);
            FLoadingOlder = false;
        }
    });
    Notice = Named(new QLabel, "notice", TMessengerWindow::tr("Sending problem"));
    Notice->setWordWrap(true);
    Notice->hide();
    Input = Named(new QPlainTextEdit, "input", TMessengerWindow::tr("Message to %1").arg(who));
    Input->setPlaceholderText(TMessengerWindow::tr("Type a message; Enter sends, Shift+Enter starts a new line"));
    // Tab moves on to the next control, so the keyboard can leave the box; no tab character is
    // typed.
    Input->setTabChangesFocus(true);
    Input->setMaximumHeight(110);
    // Enter has to be caught before the text box turns it into a new line; eventFilter does that.
    Input->installEventFilter(this);
    SendButton = Named(new QPushButton(TMessengerWindow::tr("&Send")), "send", TMessengerWindow::tr("Send"));
    connect(SendButton, &QPushButton::clicked, this, [this] { SendTyped(); });

    auto* inputRow = new QHBoxLayout;
    inputRow->addWidget(Input, 1);
    inputRow->addWidget(SendButton, 0, Qt::AlignBottom);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(4, 4, 4, 4);
    box->addWidget(AuthBar);
    box->addWidget(StrangerBar);
    box->addWidget(OfferBar);
    box->addWidget(DetailsLabel);
    box->addWidget(History, 1);
    box->addWidget(Notice);
    box->addLayout(inputRow);
    // Focus given to the page lands in the input box.
    setFocusProxy(Input);
}

bool TConversationPage::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == Input && Event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(Event);
        // Key_Enter is the one on the number pad. Only Shift makes a new line, so Ctrl+Enter sends
        // too. Returning true keeps the key from the text box, which would otherwise add a line
        // break after the message went out.
        if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && !(k->modifiers() & Qt::ShiftModifier)) {
            SendTyped();
            return true;
        }
    }
    return QWidget::eventFilter(Watched, Event);
}

// The single way out for typed text, from the button and from Enter. Text of nothing but blanks is
// ignored, but other text is sent untrimmed. The input is cleared only once the logic has taken
// the message.
void TConversationPage::SendTyped() {
    const QString text = Input->toPlainText();
    if (text.trimmed().isEmpty()) return;
    const THistoryEntry e = FWindow.Logic().Send(FUIN, S(text));
    if (e.State == TDelivery::TooLong) {
        // For a message that is too long, the reason holds two numbers parted by a slash:
        // "9000/8000" is shown as 9000 bytes, at most 8000.
        SetLabelText(Notice, TMessengerWindow::tr("The message is too long to send (%1 bytes; at most %2).")
                            .arg(Q(e.Reason).section('/', 0, 0), Q(e.Reason).section('/', 1, 1)));
        Notice->show();
        return; // kept in the box, to be shortened
    }
    Notice->hide();
    Input->clear();
}

// Makes one paragraph: the sender in a colour for the direction, the time, a mark for the delivery
// state, then the text. Names, times and marks are escaped here, the text by MessageHtml, since
// the result is read as HTML.
QString TConversationPage::EntryHtml(const THistoryEntry& E) const {
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(E.TimeMs);
    // A message of the current day shows its time alone; an older one shows the date as well. This
    // is settled at each drawing, so a message gains its date at the first redraw after midnight.
    const bool today = when.date() == QDate::currentDate();
    const QString time = QLocale().toString(when, today ? QLocale().timeFormat(QLocale::ShortFormat)
                                                        : QLocale().dateTimeFormat(QLocale::ShortFormat));
    QString mark;
    switch (E.State) {
    case TDelivery::Received:
        // A received message normally has no mark; the reason "offline" gives it one.
        if (E.Reason == "offline") mark = TMessengerWindow::tr("offline message");
        break;
    case TDelivery::Sending: mark = TMessengerWindow::tr("sent"); break;
    case TDelivery::Acknowledged: mark = TMessengerWindow::tr("delivered"); break;
    case TDelivery::StoredOffline: mark = TMessengerWindow::tr("stored offline"); break;
    case TDelivery::Failed:
        // The logic's own reasons are marked for translation; the library's pass as they are.
        mark = TMessengerWindow::tr("not delivered: %1")
                   .arg(QCoreApplication::translate("TMessengerLogic", E.Reason.c_str()));
        break;
    case TDelivery::TooLong: mark = TMessengerWindow::tr("too long"); break;
    }
    const QString colour = E.Outgoing ? QStringLiteral("#1a5fb4") : QStringLiteral("#a51d2d");
    // The three values go in with one arg call, so a nickname that contains "%3" is shown as it is
    // and does not swallow the time.
    QString html = QStringLiteral("<p style=\"margin:2px 0\"><b style=\"color:%1\">%2</b> "
                                  "<span style=\"color:#777\">%3</span>")
                       .arg(colour, FWindow.SenderName(E).toHtmlEscaped(), time.toHtmlEscaped());
    if (!mark.isEmpty())
        html += QStringLiteral(" <span style=\"color:%1\">· %2</span>")
                    .arg(E.State == TDelivery::Failed ? QStringLiteral("#c01c28") : QStringLiteral("#777"),
                         mark.toHtmlEscaped());
    html += QStringLiteral("<br>") + MessageHtml(Q(E.Text)) + QStringLiteral("</p>");
    return html;
}

// Rebuilds the whole text from FEntries, as setHtml replaces everything. KeepScroll holds the
// reader's place, measured from the bottom; without it the view goes to the newest message.
void TConversationPage::Render(bool KeepScroll) {
    QScrollBar* bar = History->verticalScrollBar();
    // Measured before setHtml, which changes the bar's range. With a maximum of 1000 and the bar
    // at 0, the distance is 1000; if older messages raise the maximum to 1500, the bar goes to
    // 500, where the same line now stands.
    const int fromBottom = bar->maximum() - bar->value();
    const bool atBottom = fromBottom <= 4;
    QString html;
    // A rough guess at 160 characters an entry, to save growing the string again and again; a
    // wrong guess costs time, not correctness.
    html.reserve(static_cast<qsizetype>(FEntries.size()) * 160);
    for (const THistoryEntry& e : FEntries) html += EntryHtml(e);
    History->setHtml(html);
    if (KeepScroll) bar->setValue(bar->maximum() - fromBottom);
    else if (atBottom || !KeepScroll) bar->setValue(bar->maximum());
}

// Older entries go before those already shown, in the order given, so the caller passes them
// oldest first. The first batch scrolls to the newest message; later ones keep the place, as the
// reader has scrolled up to get them.
void TConversationPage::Prepend(const std::vector<THistoryEntry>& Entries) {
    const bool first = FEntries.empty();
    FEntries.insert(FEntries.begin(), Entries.begin(), Entries.end());
    Render(!first);
}

// A new message always brings the view to the bottom. The stranger bar is checked again too, as
// the contact may have been added or removed since the page was made.
void TConversationPage::Add(const THistoryEntry& Entry) {
    FEntries.push_back(Entry);
    Render(false);
    const TContact* c = FWindow.Logic().FindContact(FUIN);
    StrangerBar->setVisible(!c || !c->InList);
}

// Finds the entry by its identifier and redraws with the reader's place kept, since only a mark
// has changed. An identifier not on the page, such as that of an older message not loaded yet,
// changes nothing.
void TConversationPage::SetDelivery(int64_t Id, TDelivery State, const QString& Reason) {
    for (THistoryEntry& e : FEntries)
        if (e.Id == Id) {
            e.State = State;
            e.Reason = S(Reason);
            Render(true);
            return;
        }
}

// A second request replaces the text of the first, as there is one bar. The bar stays until
// HideAuthRequest.
void TConversationPage::ShowAuthRequest(const QString& Reason) {
    const QString who = Q(FWindow.Logic().DisplayName(FUIN));
    AuthText->setText(Reason.isEmpty()
                          ? TMessengerWindow::tr("%1 asks for your authorization.").arg(who)
                          : TMessengerWindow::tr("%1 asks for your authorization: “%2”").arg(who, Reason));
    AuthBar->show();
}

void TConversationPage::HideAuthRequest() { AuthBar->hide(); }

// Keeps the contacts for the button, which adds them later. A new offer replaces one not yet
// answered. A contact without a nickname is listed by its UIN alone.
void TConversationPage::Offer(const std::vector<std::pair<uint32_t, std::string>>& Contacts) {
    FOffered = Contacts;
    QStringList names;
    for (const auto& [uin, nick] : Contacts)
        names << (nick.empty() ? QString::number(uin) : QStringLiteral("%1 (%2)").arg(Q(nick)).arg(uin));
    OfferText->setText(TMessengerWindow::tr("%1 sent you contacts: %2")
                           .arg(Q(FWindow.Logic().DisplayName(FUIN)), names.join(QStringLiteral(", "))));
    OfferBar->show();
}

// Draws what the logic holds at this moment, so it is called when the page opens and again on
// DetailsChanged. A null result means there are no details, and the label is hidden; details with
// empty fields still get a line.
void TConversationPage::ShowDetails() {
    const TContactDetails* d = FWindow.Logic().Details(FUIN);
    if (!d) {
        DetailsLabel->hide();
        return;
    }
    QStringList lines;
    // With one of the two names empty, trimming takes off the space that joined them.
    const QString name = (Q(d->FirstName) + ' ' + Q(d->LastName)).trimmed();
    if (!name.isEmpty()) lines << name;
    // The nickname is left out when it equals the full name, which would show the same word twice.
    if (!d->Nick.empty() && Q(d->Nick) != name) lines << TMessengerWindow::tr("Nickname: %1").arg(Q(d->Nick));
    if (!d->Email.empty()) lines << Q(d->Email);
    QStringList place;
    // City and country share a line, and an empty one leaves no stray comma. Position and company
    // below work alike.
    for (const std::string* p : {&d->City, &d->Country})
        if (!p->empty()) place << Q(*p);
    if (!place.isEmpty()) lines << place.join(QStringLiteral(", "));
    if (d->Age > 0) lines << TMessengerWindow::tr("Age: %1").arg(d->Age);
    QStringList work;
    for (const std::string* p : {&d->Position, &d->Company})
        if (!p->empty()) work << Q(*p);
    if (!work.isEmpty()) lines << work.join(QStringLiteral(", "));
    if (!d->HomePage.empty()) lines << Q(d->HomePage);
    if (!d->About.empty()) lines << Q(d->About);
    // The directory answered, with nothing in it: said, not an empty pane.
    if (lines.isEmpty()) lines << TMessengerWindow::tr("The directory holds no details of %1.").arg(FUIN);
    SetLabelText(DetailsLabel, lines.join('\n'));
    DetailsLabel->show();
}


// --- Main window ------------------------------------------------------------------------

TMessengerWindow::TMessengerWindow(TEventLoop& Loop, const TMessengerLogic::TServices& Services) {
    setObjectName(QStringLiteral("messenger"));
    setWindowTitle(QStringLiteral("Zorvel"));
    setAccessibleName(QStringLiteral("Zorvel"));
    resize(860, 560);
    FLogic = std::make_unique<TMessengerLogic>(*this, Loop, Services);

    Search = Named(new QLineEdit, "search", tr("Search messages"));
    Search->setPlaceholderText(tr("Search all conversations (Ctrl+F)"));
    Search->setClearButtonEnabled(true);
    // Qt's own button inside the field has no name of its own.
    for (QToolButton* b : Search->findChildren<QToolButton*>()) b->setAccessibleName(tr("Clear the search"));
    Contacts = Named(new QTreeWidget, "contacts", tr("Contacts"));
    Contacts->setHeaderHidden(true);
    Contacts->setRootIsDecorated(true);
    Contacts->setContextMenuPolicy(Qt::CustomContextMenu);
    Results = Named(new QListWidget, "results", tr("Search results"));
    // The contact list and the search results share one place; RunSearch picks the one to show.
    LeftStack = new QStackedWidget;
    LeftStack->addWidget(Contacts);
    LeftStack->addWidget(Results);
    auto* left = new QWidget;
    auto* leftBox = new QVBoxLayout(left);
    leftBox->setContentsMargins(4, 4, 4, 4);
    leftBox->addWidget(Search);
    leftBox->addWidget(LeftStack, 1);

    Tabs = Named(new QTabWidget, "tabs", tr("Conversations"));
    Tabs->setTabsClosable(true);
    Tabs->setDocumentMode(true);
    Banner = Named(new QLabel, "banner", tr("Notice"));
    Banner->setWordWrap(true);
    // A palette, not a style sheet: a style sheet brings Qt's style-sheet
    // engine into the start-up for one coloured label.
    Banner->setAutoFillBackground(true);
    QPalette bannerColours = Banner->palette();
    bannerColours.setColor(QPalette::Window, QColor(0xfd, 0xf3, 0xd0));
    bannerColours.setColor(QPalette::WindowText, QColor(0x33, 0x2b, 0x00));
    Banner->setPalette(bannerColours);
    Banner->setMargin(6);
    Banner->hide();
    auto* right = new QWidget;
    auto* rightBox = new QVBoxLayout(right);
    rightBox->setContentsMargins(0, 0, 0, 0);
    rightBox->addWidget(Banner);
    rightBox->addWidget(Tabs, 1);
    auto* split = new QSplitter;
    split->addWidget(left);
    split->addWidget(right);
    // Extra width goes to the conversations when the window grows; the list keeps its own. The
    // sizes below add up to the 860 the window opens with.
    split->setStretchFactor(1, 1);
    split->setSizes({240, 620});
    setCentralWidget(split);

    StatusBox = Named(new QComboBox, "status", tr("My status"));
    // Filled in the order of the enumeration, so a row number is a TStatusChoice. ChooseStatus
    // below and OwnStatusChanged both count on it.
    for (int i = 0; i < StatusChoiceCount; ++i) {
        const auto c = static_cast<TStatusChoice>(i);
        StatusBox->addItem(StatusChoiceIcon(c), StatusChoiceName(c));
    }
    StatusBox->view()->setAccessibleName(tr("Statuses"));
    ConnectionLabel = Named(new QLabel, "connection", tr("Connection"));
    statusBar()->addWidget(StatusBox);
    statusBar()->addWidget(ConnectionLabel, 1);


    connect(Search, &QLineEdit::textChanged, this, [this] { RunSearch(); });
    connect(Contacts, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        // A group heading carries no UIN and gives 0, so activating it opens nothing.
        const uint32_t uin = item->data(0, UINRole).toUInt();
        if (uin) FLogic->OpenConversation(uin);
    });
    connect(Contacts, &QTreeWidget::customContextMenuRequested, this, &TMessengerWindow::ContactMenu);
    connect(Results, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        const uint32_t uin = item->data(UINRole).toUInt();
        if (uin) FLogic->OpenConversation(uin);
    });
    connect(Tabs, &QTabWidget::tabCloseRequested, this, &TMessengerWindow::CloseTab);
    connect(Tabs, &QTabWidget::currentChanged, this, [this] { CurrentTabChanged(); });
    connect(StatusBox, &QComboBox::activated, this, [this](int i) {
        if (!FUpdatingStatus) FLogic->ChooseStatus(static_cast<TStatusChoice>(i));
    });

    BuildMenus();
    // The tray asks the desktop's bus about a status notifier host: not
    // before the window is on the screen.
    AfterFirstFrame([this] { EnsureTray(); });
    // Nothing has been reported yet, so the label, the status box and the title are filled once
    // from the logic's present state.
    ConnectionChanged(FLogic->Connection());
    OwnStatusChanged(FLogic->OwnStatus());
}

// Puts off work that would slow down the first appearance. Before the first paint the work is
// queued in order; afterwards it runs at the next turn of the event loop, never inside this call.
void TMessengerWindow::AfterFirstFrame(std::function<void()> Work) {
    if (FPainted) {
        QTimer::singleShot(0, this, std::move(Work));
        return;
    }
    FAfterFirstFrame.push_back(std::move(Work));
}

void TMessengerWindow::paintEvent(QPaintEvent* Event) {
    QMainWindow::paintEvent(Event);
    if (FPainted) return;
    // Set before the timer, so that later paints leave at once and work handed in from now on goes
    // to a timer of its own.
    FPainted = true;
    // After this frame is on its way, not inside its painting.
    QTimer::singleShot(0, this, [this] {
        std::vector<std::function<void()>> work;
        // The queue is swapped out before it is run, so the loop walks over a list that nothing
        // else touches.
        work.swap(FAfterFirstFrame);
        for (auto& w : work) w();
    });
}

// Called both after the first frame and by a hidden start, in either order; the tray is made once.
void TMessengerWindow::EnsureTray() {
    if (!Tray) BuildTray();
}

// Made on first use and then kept as a child of the window, which deletes it. Registered also
// comes here, so the dialog may be created without having been shown.
TSettingsDialog& TMessengerWindow::SettingsDialog() {
    if (!FSettingsDialog) FSettingsDialog = new TSettingsDialog(*FLogic, this);
    return *FSettingsDialog;
}

TMessengerWindow::~TMessengerWindow() {
    // The logic's last events come while the pages still stand.
    FLogic.reset();
}

void TMessengerWindow::BuildMenus() {
    // The actions belong to the window's menus, so their shortcuts work without a menu being open.
    QMenu* file = menuBar()->addMenu(tr("&Zorvel"));
    QAction* newConv = file->addAction(tr("&New conversation…"), this, [this] { NewConversation(); });
    newConv->setShortcut(QKeySequence::New);
    QAction* add = file->addAction(tr("&Add contact…"), this, [this] { AddContactAsked(); });
    add->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    QAction* find = file->addAction(tr("&Search messages"), this, [this] {
        show();
        Search->setFocus();
        Search->selectAll();
    });
    find->setShortcut(QKeySequence::Find);
    file->addSeparator();
    QAction* away = file->addAction(tr("Away &message…"), this, [this] { EditAwayMessage(); });
    QAction* settings = file->addAction(tr("Se&ttings…"), this, [this] { ShowSettings(); });
    settings->setShortcut(QKeySequence::Preferences);
    (void)away;
    file->addSeparator();
    QuitAction = file->addAction(tr("&Quit"), this, [this] { Quit(); });
    QuitAction->setShortcut(QKeySequence::Quit);
    // Counts in the whole application, so quitting by key also works when another of its windows
    // has the focus.
    QuitAction->setShortcutContext(Qt::ApplicationShortcut);

    QMenu* conv = menuBar()->addMenu(tr("&Conversation"));
    QAction* close = conv->addAction(tr("&Close tab"), this, [this] {
        if (Tabs->currentIndex() >= 0) CloseTab(Tabs->currentIndex());
    });
    close->setShortcut(QKeySequence::Close);
    QAction* next = conv->addAction(tr("Ne&xt tab"), this, [this] {
        // Wraps round: with three tabs, the one after index 2 is 0. The count is checked first, as
        // the remainder of a division by 0 is undefined.
        if (Tabs->count()) Tabs->setCurrentIndex((Tabs->currentIndex() + 1) % Tabs->count());
    });
    next->setShortcut(QKeySequence::NextChild);
    QAction* list = conv->addAction(tr("Contact &list"), this, [this] {
        // Clearing the field makes RunSearch bring the contact list back in place of the results,
        // so it can then take the focus.
        Search->clear();
        Contacts->setFocus();
    });
    list->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    QAction* details = conv->addAction(tr("Contact &details"), this, [this] {
        // With no tab open, the current widget is null, the cast gives null, and nothing is asked.
        if (auto* page = qobject_cast<TConversationPage*>(Tabs->currentWidget())) FLogic->ShowDetails(page->UIN());
    });
    details->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    help->addAction(tr("&About Zorvel"), this, [this] {
        // The release, copyright and licence lines are the programs' own
        // words in every language, as --version prints them.
        QMessageBox::about(this, tr("About Zorvel"),
                           tr("Zorvel, an instant messenger for the ICQ network.") +
                               QStringLiteral("\n\nZorvel %1\n%2\nLicense: %3")
                                   .arg(QStringLiteral(ZORVEL_VERSION_STRING),
                                        QStringLiteral(ZORVEL_COPYRIGHT),
                                        QStringLiteral(ZORVEL_LICENSE)));
    });
}

// Builds the icon with its menu of statuses, which has the same order as StatusBox. FTrayAvailable
// is read once here, and HidesToTray relies on it later. UpdateTray comes before show, so the icon
// has its picture when it appears.
void TMessengerWindow::BuildTray() {
    Tray = new QSystemTrayIcon(this);
    Tray->setObjectName(QStringLiteral("tray"));
    TrayMenu = new QMenu(this);
    TrayMenu->setObjectName(QStringLiteral("trayMenu"));
    FTrayStatus = TrayMenu->addMenu(tr("&Status"));
    for (int i = 0; i < StatusChoiceCount; ++i) {
        const auto c = static_cast<TStatusChoice>(i);
        QAction* a = FTrayStatus->addAction(StatusChoiceIcon(c), StatusChoiceName(c), this,
                                            [this, c] { FLogic->ChooseStatus(c); });
        a->setCheckable(true);
        // The status number is kept in the action, and UpdateTray compares it with the present
        // status to set the tick.
        a->setData(i);
    }
    ShowHideAction = TrayMenu->addAction(tr("&Hide"), this, [this] {
        if (isVisible() && !isMinimized()) hide();
        else Raise();
    });
    TrayMenu->addSeparator();
    TrayMenu->addAction(tr("&Quit"), this, [this] { Quit(); });
    // The window can be hidden or minimized in other ways than by this menu, so the wording is
    // settled each time the menu opens.
    connect(TrayMenu, &QMenu::aboutToShow, this, [this] {
        ShowHideAction->setText(isVisible() && !isMinimized() ? tr("&Hide") : tr("&Show"));
    });
    Tray->setContextMenu(TrayMenu);
    connect(Tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) {
            // A window that is visible but behind others is brought forward first; only the active
            // one is hidden.
            if (isVisible() && isActiveWindow()) hide();
            else Raise();
        }
    });
    FTrayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    UpdateTray();
    Tray->show();
}

// Without unread messages this is the plain cached status icon. Otherwise a new icon is painted at
// each size, so the number is drawn for that size and not scaled down from another.
QIcon TrayIcon(TStatusChoice Own, int Unread) {
    if (Unread <= 0) return StatusChoiceIcon(Own);
    // The status picture with the unread count on a red badge, at the sizes
    // trays ask for.
    QIcon icon;
    const int picture = StatusPictureOf(Own);
    for (int size : {16, 22, 24, 32, 48, 64}) {
        // Pictures are asked for by ratio over a base of 16, so a size of 24 asks for 1.5.
        QImage image = StatusPictureFor(picture < 0 ? 0 : picture, size / 16.0, picture < 0);
        // With the ratio set to 1.0 the painter counts in the image's own pixels, which the
        // badge's measures below are given in.
        image.setDevicePixelRatio(1.0);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        const QString text = Unread > 99 ? QStringLiteral("99+") : QString::number(Unread);
        // The badge sits in the lower right corner. At size 64 it is 39.68 pixels wide, beginning
        // at 24.32.
        const qreal badge = size * 0.62;
        const QRectF r(size - badge, size - badge, badge, badge);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(200, 30, 40));
        p.drawEllipse(r);
        QFont f = p.font();
        f.setBold(true);
        // Longer numbers get smaller letters, and 6 pixels is the least. At size 64 one digit gets
        // 27 pixels and two get 19; at size 16 the badge is 9.92 wide, and 4.96 for two digits is
        // raised to 6.
        f.setPixelSize(qMax(6, static_cast<int>(badge * (text.size() > 1 ? 0.5 : 0.7))));
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(r, Qt::AlignCenter, text);
        // The painter must let go of the image before it is turned into a pixmap.
        p.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

// Called when the unread count or the own status changes. The title is set first, so the count
// shows there even while there is no tray icon.
void TMessengerWindow::UpdateTray() {
    setWindowTitle(FUnread ? QStringLiteral("(%1) Zorvel").arg(FUnread) : QStringLiteral("Zorvel"));
    if (!Tray) return; // BuildTray brings it up to date
    const TStatusChoice own = FLogic->OwnStatus();
    Tray->setIcon(TrayIcon(own, FUnread));
    QString tip = QStringLiteral("Zorvel — %1").arg(StatusChoiceName(own));
    if (FUnread) tip += '\n' + tr("%n unread message(s)", nullptr, FUnread);
    Tray->setToolTip(tip);
    for (QAction* a : FTrayStatus->actions()) a->setChecked(a->data().toInt() == static_cast<int>(own));
}

// Tells whether closing may just hide the window. Without a tray icon in view, a hidden window
// could not be brought back from there, so closing then ends the program.
bool TMessengerWindow::HidesToTray() const { return FTrayAvailable && Tray && Tray->isVisible(); }

// Closing has two meanings. With a tray to go to, the event is refused and the window hides,
// staying connected. Otherwise the logic logs off and the application is told to quit, since it is
// set not to end with its last window.
void TMessengerWindow::closeEvent(QCloseEvent* Event) {
    if (!FQuitting && HidesToTray()) {
        hide();
        Event->ignore();
        return;
    }
    FLogic->LogOff();
    Event->accept();
    QApplication::quit();
}

void TMessengerWindow::changeEvent(QEvent* Event) {
    // Coming back to the window counts as looking at the current conversation, just as changing to
    // its tab does.
    if (Event->type() == QEvent::ActivationChange && isActiveWindow()) CurrentTabChanged();
    if (Event->type() == QEvent::LanguageChange) Retranslate();
    QMainWindow::changeEvent(Event);
}

// Renames the rows in place. Clearing and filling the box again would lose the row chosen.
void TMessengerWindow::Retranslate() {
    for (int i = 0; i < StatusChoiceCount; ++i)
        StatusBox->setItemText(i, StatusChoiceName(static_cast<TStatusChoice>(i)));
    ConnectionLabel->setText(ConnectionText());
}

void TMessengerWindow::Quit() {
    // Set before close, so that closeEvent goes through with the closing and does not hide the
    // window to the tray. That event logs off once more, so LogOff has to bear being called twice.
    FQuitting = true;
    FLogic->LogOff();
    if (Tray) Tray->hide();
    close();
    QApplication::quit();
}

// show alone would leave a minimized window minimized. Raising puts the window above the others,
// activating asks for the keyboard; the desktop may decline the second.
void TMessengerWindow::Raise() {
    if (isMinimized()) showNormal();
    else show();
    raise();
    activateWindow();
}

// Used by the menu and by PasswordNeeded. exec runs an event loop of its own until the dialog
// closes, so this must not be called from inside one of the logic's calls.
void TMessengerWindow::ShowSettings() {
    TSettingsDialog& dialog = SettingsDialog();
    dialog.Load();
    if (dialog.exec() != QDialog::Accepted) return;
    const TMessengerSettings s = dialog.Settings();
    // Without a UIN there is no account to apply the settings to, and nothing is changed.
    if (!s.UIN) return;
    FLogic->ApplySettings(s, S(dialog.Password()));
    // The dialog lives on after this, so the password typed is taken out of its field.
    dialog.PasswordEdit->clear();
}

void TMessengerWindow::EditAwayMessage() {
    bool ok = false;
    const QString text = QInputDialog::getMultiLineText(this, tr("Away message"),
                                                        tr("Sent to those who ask while you are away:"),
                                                        Q(FLogic->Settings().AwayMessage), &ok);
    // An empty text is passed on too, so the message can be cleared; cancelling leaves it as it
    // was.
    if (ok) FLogic->SetAwayMessage(S(text));
}

void TMessengerWindow::NewConversation() {
    bool ok = false;
    const QString text = QInputDialog::getText(this, tr("New conversation"), tr("UIN:"), QLineEdit::Normal,
                                               QString(), &ok);
    // Text that is no number, or one too large for 32 bits, gives 0 and opens nothing.
    const uint32_t uin = text.trimmed().toUInt();
    if (ok && uin) FLogic->OpenConversation(uin);
}

// With a UIN given, as from a conversation or the contact menu, only the name is asked for; 0
// means ask for the UIN first. Cancelling either question adds nothing.
void TMessengerWindow::AddContactAsked(uint32_t UIN) {
    // Starts as true because the first question, which would set it, is skipped when the UIN is
    // known.
    bool ok = true;
    if (!UIN) {
        const QString text = QInputDialog::getText(this, tr("Add contact"), tr("UIN:"), QLineEdit::Normal,
                                                   QString(), &ok);
        UIN = text.trimmed().toUInt();
    }
    if (!ok || !UIN) return;
    const QString name = QInputDialog::getText(this, tr("Add contact"), tr("Name:"), QLineEdit::Normal,
                                               Q(FLogic->DisplayName(UIN)), &ok);
    if (!ok) return;
    FLogic->AddContact(UIN, S(name.trimmed()));
    // Hides the bar at once. The next RebuildContacts sets it again from what the logic's list
    // then says.
    if (TConversationPage* p = Page(UIN)) p->StrangerBar->hide();
}

// The actions hold the UIN, not the row: a rebuild of the list deletes the rows, and one can
// happen while the menu or a question it opened is still up.
void TMessengerWindow::ContactMenu(const QPoint& At) {
    QTreeWidgetItem* item = Contacts->itemAt(At);
    const uint32_t uin = item ? item->data(0, UINRole).toUInt() : 0;
    if (!uin) return;
    QMenu menu(this);
    menu.addAction(tr("&Open conversation"), this, [this, uin] { FLogic->OpenConversation(uin); });
    menu.addAction(tr("&Details"), this, [this, uin] { FLogic->ShowDetails(uin); });
    const TContact* c = FLogic->FindContact(uin);
    // Adding is offered only for a contact the logic knows and that is not in the list yet.
    if (c && !c->InList) menu.addAction(tr("&Add to contacts…"), this, [this, uin] { AddContactAsked(uin); });
    menu.addAction(tr("&Rename…"), this, [this, uin] {
        bool ok = false;
        const QString name = QInputDialog::getText(this, tr("Rename contact"), tr("Name:"), QLineEdit::Normal,
                                                   Q(FLogic->DisplayName(uin)), &ok);
        // Unlike in adding, an empty name is not passed on, so a contact keeps the name it had.
        if (ok && !name.trimmed().isEmpty()) FLogic->RenameContact(uin, S(name.trimmed()));
    });
    menu.addAction(tr("Re&move"), this, [this, uin] { FLogic->RemoveContact(uin); });
    menu.exec(Contacts->viewport()->mapToGlobal(At));
}

// Runs at each change of the search text. Emptying the field is the way back to the contact list.
void TMessengerWindow::RunSearch() {
    const QString text = Search->text().trimmed();
    if (text.isEmpty()) {
        LeftStack->setCurrentWidget(Contacts);
        return;
    }
    Results->clear();
    for (const THistoryEntry& e : FLogic->Search(S(text))) {
        const QString when = QLocale().toString(QDateTime::fromMSecsSinceEpoch(e.TimeMs), QLocale::ShortFormat);
        // Each result takes two lines: who and when, then the first line of the message, so a long
        // message does not fill the list.
        auto* item = new QListWidgetItem(QStringLiteral("%1 · %2\n%3")
                                             .arg(Q(FLogic->DisplayName(e.Peer)), when,
                                                  Q(e.Text).section('\n', 0, 0)));
        // Results are found by person: activating one opens the conversation with that contact.
        item->setData(UINRole, e.Peer);
        Results->addItem(item);
    }
    // This row has no UIN set, so activating it does nothing.
    if (!Results->count()) Results->addItem(tr("No messages found"));
    LeftStack->setCurrentWidget(Results);
}

// FPages holds an entry for each open tab; a null result means there is no conversation open with
// this UIN.
TConversationPage* TMessengerWindow::Page(uint32_t UIN) const {
    auto it = FPages.find(UIN);
    return it == FPages.end() ? nullptr : it->second;
}

// The logic is told and the page is taken out of FPages while it still exists, so later events for
// this UIN find no page. Removing the tab makes another one current, which runs CurrentTabChanged
// for it.
void TMessengerWindow::CloseTab(int Index) {
    auto* page = qobject_cast<TConversationPage*>(Tabs->widget(Index));
    if (!page) return;
    FLogic->ConversationClosed(page->UIN());
    FPages.erase(page->UIN());
    Tabs->removeTab(Index);
    // Removing a tab does not delete its page. Deletion waits for the event loop, so that handlers
    // still running on the page can finish.
    page->deleteLater();
}

// Runs on a change of tab and when the window becomes active. A conversation counts as in front
// only in the active window, so one opened in the background is not reported.
void TMessengerWindow::CurrentTabChanged() {
    auto* page = qobject_cast<TConversationPage*>(Tabs->currentWidget());
    if (!page) return;
    if (isActiveWindow()) FLogic->ConversationInFront(page->UIN());
    // A tab brought to the front is there to be typed in.
    if (isActiveWindow() && !Search->hasFocus() && !Contacts->hasFocus()) page->Input->setFocus();
}

QString TMessengerWindow::SenderName(const THistoryEntry& E) const {
    if (!E.Outgoing) return Q(FLogic->DisplayName(E.Peer));
    const std::string& nick = FLogic->Settings().Nick;
    return nick.empty() ? tr("Me") : Q(nick);
}

// --- TMessengerView -----------------------------------------------------------------

void TMessengerWindow::ContactsChanged() {
    if (!FContactsTimer) {
        FContactsTimer = new QTimer(this);
        FContactsTimer->setSingleShot(true);
        FContactsTimer->setInterval(0);
        connect(FContactsTimer, &QTimer::timeout, this, [this] { RebuildContacts(); });
    }
    FContactsTimer->start();
}

// Builds the tree anew from the logic's groups, then brings the open tabs up to date from the same
// data. Repainting is off meanwhile, so the half-built list is not seen.
void TMessengerWindow::RebuildContacts() {
    Contacts->setUpdatesEnabled(false);
    // The rows are about to be deleted, so the selection is remembered by UIN, not by row; 0 means
    // no contact was selected.
    const uint32_t current = Contacts->currentItem() ? Contacts->currentItem()->data(0, UINRole).toUInt() : 0;
    Contacts->clear();
    QTreeWidgetItem* select = nullptr;
    for (const TContactGroup& g : FLogic->Groups()) {
        int online = 0;
        // Each comparison adds 1 or 0. Two of five contacts not offline make the heading "Work
        // (2/5)".
        for (const TContact* c : g.Contacts) online += c->Presence != TStatusChoice::Offline;
        const QString name = g.Strangers ? tr("Not in list") : g.Name.empty() ? tr("Contacts") : Q(g.Name);
        auto* group = new QTreeWidgetItem(Contacts, {QStringLiteral("%1 (%2/%3)")
                                                         .arg(name)
                                                         .arg(online)
                                                         .arg(g.Contacts.size())});
        QFont bold = group->font(0);
        bold.setBold(true);
        group->setFont(0, bold);
        // Enabled but not selectable: a heading is not a contact to be chosen.
        group->setFlags(Qt::ItemIsEnabled);
        for (const TContact* c : g.Contacts) {
            QString text = Q(c->Name);
            if (c->Unread) text += QStringLiteral("  (%1)").arg(c->Unread);
            if (c->AwaitingAuth) text += QStringLiteral(" · ") + tr("awaiting authorization");
            auto* item = new QTreeWidgetItem(group, {text});
            item->setIcon(0, StatusChoiceIcon(c->Presence));
            item->setData(0, UINRole, c->UIN);
            item->setToolTip(0, QStringLiteral("%1 · %2").arg(c->UIN).arg(StatusChoiceName(c->Presence)));
            if (c->AwaitingAuth) {
                QFont f = item->font(0);
                f.setItalic(true);
                item->setFont(0, f);
            }
            // A screen reader gets the name, the status and the unread count in words, which the
            // row otherwise tells by icon and type style.
            item->setData(0, Qt::AccessibleTextRole,
                          tr("%1, %2, %n unread", nullptr, c->Unread).arg(Q(c->Name), StatusChoiceName(c->Presence)));
            if (c->Unread) {
                // Starts from the row's font as it is now, so a contact that awaits authorization
                // and has unread messages is both italic and bold.
                QFont f = item->font(0);
                f.setBold(true);
                item->setFont(0, f);
            }
            if (c->UIN == current) select = item;
        }
        group->setExpanded(true);
    }
    // Done once the tree is whole. A contact that has gone from the list leaves nothing selected.
    if (select) Contacts->setCurrentItem(select);
    Contacts->setUpdatesEnabled(true);
    for (auto& [uin, page] : FPages) {
        const TContact* c = FLogic->FindContact(uin);
        page->StrangerBar->setVisible(!c || !c->InList);
        const int i = Tabs->indexOf(page);
        if (i >= 0) {
            // A tab takes its name, count and icon from the same contact as the row, so both
            // change together. A UIN the logic does not know gets no count and the offline icon.
            Tabs->setTabText(i, Q(FLogic->DisplayName(uin)) + (c && c->Unread ? QStringLiteral(" (%1)").arg(c->Unread) : QString()));
            Tabs->setTabIcon(i, StatusChoiceIcon(c ? c->Presence : TStatusChoice::Offline));
        }
    }
}

// Words the state kept in FConnection, so it can be asked again after a change of language. The
// number of seconds goes in as %n, which lets a translation choose its plural form.
QString TMessengerWindow::ConnectionText() const {
    switch (FConnection.State) {
    case TConnectionState::Offline: return tr("Offline");
    case TConnectionState::Connecting: return tr("Connecting…");
    case TConnectionState::Online: return tr("Connected");
    case TConnectionState::Waiting:
        return FConnection.Reason.empty()
                   ? tr("Connection lost; trying again in %n s", nullptr, static_cast<int>(FConnection.RetryInSeconds))
                   : tr("Connection lost (%1); trying again in %n s", nullptr,
                        static_cast<int>(FConnection.RetryInSeconds))
                         .arg(Q(FConnection.Reason));
    case TConnectionState::Stopped:
        // Two causes have a text of their own; for the others the reason given is shown.
        switch (FConnection.Cause) {
        case TStopCause::WrongPassword: return tr("Not connected: wrong UIN or password");
        case TStopCause::LoggedInElsewhere: return tr("Signed off: this UIN logged in elsewhere");
        default: return tr("Not connected: %1").arg(Q(FConnection.Reason));
        }
    }
    return QString();
}

// Info is stored first, because ConnectionText reads the stored copy. A stop also goes to the
// banner, as the messenger will not go on by itself. Connecting and waiting leave the banner as it
// is; getting online hides it, whatever notice it holds.
void TMessengerWindow::ConnectionChanged(const TConnectionInfo& Info) {
    FConnection = Info;
    ConnectionLabel->setText(ConnectionText());
    ConnectionLabel->setAccessibleDescription(ConnectionLabel->text());
    if (Info.State == TConnectionState::Stopped) {
        SetLabelText(Banner, ConnectionText());
        Banner->show();
    } else if (Info.State == TConnectionState::Online) {
        Banner->hide();
    }
}

void TMessengerWindow::OwnStatusChanged(TStatusChoice Choice) {
    FUpdatingStatus = true;
    // The status is also the row number, as the box was filled in the enumeration's order.
    StatusBox->setCurrentIndex(static_cast<int>(Choice));
    FUpdatingStatus = false;
    UpdateTray();
}

// Makes the page if the conversation has none yet, otherwise uses the one there. Without Activate
// the tab in front stays in front, so an incoming message does not pull the user away from another
// conversation.
void TMessengerWindow::ConversationOpened(uint32_t UIN, bool Activate) {
    TConversationPage* page = Page(UIN);
    if (!page) {
        page = new TConversationPage(*this, UIN);
        // Entered before the tab is added: the first tab becomes current at once, and calls that
        // follow from that look the page up here.
        FPages[UIN] = page;
        const TContact* c = FLogic->FindContact(UIN);
        Tabs->addTab(page, StatusChoiceIcon(c ? c->Presence : TStatusChoice::Offline), Q(FLogic->DisplayName(UIN)));
        page->ShowDetails();
    }
    if (Activate) {
        Tabs->setCurrentWidget(page);
        page->Input->setFocus();
    }
}

// This and the next few methods hand the logic's events to the page of that UIN. With no such page
// open, there is nothing to draw and the event is passed over.
void TMessengerWindow::MessagesPrepended(uint32_t UIN, const std::vector<THistoryEntry>& Entries) {
    if (TConversationPage* p = Page(UIN)) p->Prepend(Entries);
}

void TMessengerWindow::MessageAdded(uint32_t UIN, const THistoryEntry& Entry) {
    if (TConversationPage* p = Page(UIN)) p->Add(Entry);
}

void TMessengerWindow::DeliveryChanged(uint32_t UIN, int64_t Id, TDelivery State, const std::string& Reason) {
    if (TConversationPage* p = Page(UIN)) p->SetDelivery(Id, State, Q(Reason));
}

void TMessengerWindow::AuthRequestShown(uint32_t UIN, const std::string& Reason) {
    if (TConversationPage* p = Page(UIN)) p->ShowAuthRequest(Q(Reason));
}

void TMessengerWindow::AuthRequestClosed(uint32_t UIN) {
    if (TConversationPage* p = Page(UIN)) p->HideAuthRequest();
}

void TMessengerWindow::ContactsOffered(uint32_t From, const std::vector<std::pair<uint32_t, std::string>>& C) {
    if (TConversationPage* p = Page(From)) p->Offer(C);
}

// True only when the user can be taken to see this conversation: its tab is current and the window
// is shown, active and not minimized. A current tab in a window behind others does not count.
bool TMessengerWindow::InFront(uint32_t UIN) const {
    const auto* page = qobject_cast<const TConversationPage*>(Tabs->currentWidget());
    return isVisible() && isActiveWindow() && !isMinimized() && page && page->UIN() == UIN;
}

// Asks the desktop to mark the window until it is activated; it has no effect when the window is
// already active.
void TMessengerWindow::Attention() { QApplication::alert(this); }

// The count is kept, because UpdateTray needs it again when only the status changes.
void TMessengerWindow::UnreadChanged(int Total) {
    FUnread = Total;
    UpdateTray();
}

void TMessengerWindow::DetailsChanged(uint32_t UIN) {
    if (TConversationPage* p = Page(UIN)) p->ShowDetails();
}

void TMessengerWindow::HistoryProblem(const std::string& Problem) {
    SetLabelText(Banner, Q(Problem));
    Banner->show();
}

// Answers the request made from the settings dialog; 0 means the server refused. The new number
// goes into the dialog's field, and becomes the account in use only when the settings are
// accepted.
void TMessengerWindow::Registered(uint32_t NewUIN) {
    if (!NewUIN) {
        QMessageBox::warning(this, tr("Registration"), tr("The server refused to register a new UIN."));
        return;
    }
    SettingsDialog().UIN->setText(QString::number(NewUIN));
    SetLabelText(Banner, tr("Your new UIN is %1.").arg(NewUIN));
    Banner->show();
}

void TMessengerWindow::AuthorizationNeeded(uint32_t UIN) {
    // Asked once the logic's call has returned, as the settings are.
    QMetaObject::invokeMethod(
        this,
        [this, UIN] {
            bool ok = false;
            const QString reason = QInputDialog::getText(
                this, tr("Authorization required"),
                tr("%1 wants to be asked before being added. Your request:").arg(Q(FLogic->DisplayName(UIN))),
                QLineEdit::Normal, tr("Please add me to your contact list."), &ok);
            // Giving up the question also gives up the contact: it is removed, not left waiting
            // for an authorization nobody asked for. An empty request text is still sent.
            if (ok)
                FLogic->RequestAuthorization(UIN, S(reason.trimmed()));
            else
                FLogic->RemoveContact(UIN);
        },
        Qt::QueuedConnection);
}

// A refusal is shown with its reason when there is one. The name and reason go in with one arg
// call, so a "%2" in a name is not filled in.
void TMessengerWindow::AuthorizationAnswered(uint32_t UIN, bool Granted, const std::string& Reason) {
    const QString name = Q(FLogic->DisplayName(UIN));
    if (Granted)
        Banner->setText(tr("%1 authorized you.").arg(name));
    else if (Reason.empty())
        Banner->setText(tr("%1 refused your authorization request.").arg(name));
    else
        Banner->setText(tr("%1 refused your authorization request: %2").arg(name, Q(Reason)));
    Banner->show();
}

// Tells two cases apart: without a connection the user can do something about it, so the text says
// what; otherwise the server's refusal is reported with the contact's name.
void TMessengerWindow::ContactChangeFailed(uint32_t UIN, TContactProblem Problem) {
    if (Problem == TContactProblem::NotConnected)
        Banner->setText(tr("Connect first: the contact list is kept on the server."));
    else
        Banner->setText(tr("The server refused to change %1 in the contact list.").arg(Q(FLogic->DisplayName(UIN))));
    Banner->show();
}

void TMessengerWindow::PasswordNeeded() {
    // Asked once the window is up, not from inside the logic's call.
    QMetaObject::invokeMethod(this, [this] { ShowSettings(); }, Qt::QueuedConnection);
}

} // namespace zorvel::app
