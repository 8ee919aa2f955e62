// SPDX-License-Identifier: MIT
#include "Unit2.h"

#include "Controls.h"
#include "Edge.h"
#include "MessageBoxes.h"
#include "Unit1.h"

namespace zorvel::app {

void ShapeDialog(QDialog& Dialog, const char* Name, const char* Caption, int Width, int Height) {
    Dialog.setObjectName(QString::fromLatin1(Name));
    Dialog.setWindowFlags(ToolWindowFlags);
    Dialog.setWindowTitle(QString::fromUtf8(Caption));
    Dialog.setFixedSize(Width, Height);
    QPalette palette = Dialog.palette();
    // The Window role takes the button colour; auto-fill below makes the dialog paint itself with
    // it.
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    Dialog.setPalette(palette);
    Dialog.setAutoFillBackground(true);
    Dialog.setFont(PixelFont("MS Sans Serif", 11));
}

QString NotAnIntegerText(const QString& Text) {
    return QStringLiteral("'%1' is not a valid integer value").arg(Text);
}

TForm2::TForm2(TMainWindowLogic& Logic, const QString& UINText, TDialogControls Controls)
    : FLogic(Logic), FUINText(UINText) {
    ShapeDialog(*this, "Form2", "Настройки", 200, 120);
    if (Controls == TDialogControls::Now) BuildControls();
}

void TForm2::setVisible(bool visible) {
    // Built before the base call, so the children appear together with the dialog. Later showings
    // find Button1 set and keep the fields with what was typed.
    if (visible && !Button1) BuildControls();
    QDialog::setVisible(visible);
}

void TForm2::BuildControls() {
    Label3 = new QLabel(QStringLiteral("Nick"), this);
    Label3->setObjectName("Label3");
    FitLabel(*Label3, 8, 16, 22, 13);
    Edit3 = Place(new QLineEdit(this), "Edit3", 64, 8, 129, 21);
    Label1 = new QLabel(QStringLiteral("UIN"), this);
    Label1->setObjectName("Label1");
    FitLabel(*Label1, 8, 40, 19, 13);
    Edit1 = Place(new QLineEdit(FUINText, this), "Edit1", 64, 32, 129, 21);
    Label2 = new QLabel(QStringLiteral("Password"), this);
    Label2->setObjectName("Label2");
    FitLabel(*Label2, 8, 64, 46, 13);
    Edit2 = Place(new QLineEdit(this), "Edit2", 64, 56, 129, 21);
    Edit2->setEchoMode(QLineEdit::Password);
    Button1 = Place(new QPushButton(QStringLiteral("OK"), this), "Button1", 64, 88, 75, 25);
    // Enter in any field presses OK.
    Button1->setAutoDefault(false);
    Button1->setDefault(true);
    // Tab goes from UIN to password, OK and then nickname, although the nickname is the top field.
    setTabOrder(Edit1, Edit2);
    setTabOrder(Edit2, Button1);
    setTabOrder(Button1, Edit3);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

void TForm2::showEvent(QShowEvent* event) {
    CentreOnScreen(*this);
    QDialog::showEvent(event);
}

void TForm2::Button1Click() {
    // The logic takes UIN, password, nickname, which is not the order on screen. Only Stored
    // closes the dialog; the other results leave the input in place for correction.
    switch (FLogic.Form2Button1Click(FromQt(Edit1->text()), FromQt(Edit2->text()),
                                     FromQt(Edit3->text()))) {
    case TSettingsResult::Stored:
        accept();
        break;
    case TSettingsResult::MissingField:
        ShowBox({TBoxKind::Notice, QString::fromLatin1(ApplicationTitle),
                 QStringLiteral("Введите ник, UIN и пароль!"), QString()});
        break;
    case TSettingsResult::BadNumber:
        ShowBox({TBoxKind::Error, QString::fromLatin1(ApplicationTitle),
                 NotAnIntegerText(Edit1->text()), QString()});
        break;
    }
}

} // namespace zorvel::app
