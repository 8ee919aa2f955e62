// SPDX-License-Identifier: MIT
#include "Unit3.h"

#include <QAbstractItemView>

#include "Controls.h"
#include "Edge.h"
#include "Unit1.h"
#include "Unit2.h"

namespace zorvel::app {

namespace {

// Lays out the registration dialog from two tables of pixel positions and hands the typed password
// to the logic. BuildControls walks the tables once, in the constructor or on the first showing,
// and fills Labels and Edits in table order. A click reads only the password field, Edits[6], and
// then closes the dialog.
struct TLabelRow {
    const char* Caption;
    int Left, Top, Width;
    bool Bold;
};

// Row i belongs to Labels[i]. BuildControls loops to Labels.size(), so this table needs at least
// as many rows as that array, or it would be read past its end.
const TLabelRow LabelRows[9] = {
    {"Nick*", 8, 8, 32, true},          {"Имя", 8, 48, 26, true},
    {"Фамилия", 8, 88, 49, false},      {"Отчество", 8, 128, 47, false},
    {"Электронная почта", 8, 168, 97, false}, {"Домашня страничка", 8, 208, 104, false},
    {"Пол", 176, 8, 20, false},         {"Возрост", 176, 48, 42, false},
    {"Пароль", 176, 88, 45, true},
};

struct TEditRow {
    int Left, Top, Width;
};

// Row i belongs to Edits[i]. A field starts 16 pixels below its label: the password label has top
// 88, and the last row here has top 104.
const TEditRow EditRows[7] = {
    {24, 24, 105}, {24, 64, 105}, {24, 104, 105}, {24, 144, 105},
    {24, 184, 201}, {24, 224, 201}, {176, 104, 105},
};

QComboBox* MakeCombo(QWidget* parent, const char* name, int top) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QString::fromLatin1(name));
    combo->setGeometry(176, top, 105, 21);
    combo->setEditable(true);
    combo->view()->setItemDelegate(new TFixedRowDelegate(13, combo));
    combo->setEnabled(false);
    return combo;
}

} // namespace

TForm3::TForm3(TMainWindowLogic& Logic, TDialogControls Controls) : FLogic(Logic) {
    ShapeDialog(*this, "Form3", "Регистрация", 296, 305);
    if (Controls == TDialogControls::Now) BuildControls();
}

void TForm3::setVisible(bool visible) {
    // Button1 is the last control created, so a non-null value means that the whole set exists and
    // must not be built twice.
    if (visible && !Button1) BuildControls();
    QDialog::setVisible(visible);
}

void TForm3::BuildControls() {
    for (size_t i = 0; i < Labels.size(); ++i) {
        const TLabelRow& row = LabelRows[i];
        auto* label = new QLabel(QString::fromUtf8(row.Caption), this);
        // Object names count from 1 and the arrays from 0, so Edits[6] is named "Edit7".
        label->setObjectName(QStringLiteral("Label%1").arg(i + 1));
        label->setFont(PixelFont("MS Sans Serif", 11, row.Bold));
        FitLabel(*label, row.Left, row.Top, row.Width, 13);
        Labels[i] = label;
    }
    for (size_t i = 0; i < Edits.size(); ++i) {
        const TEditRow& row = EditRows[i];
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("Edit%1").arg(i + 1));
        edit->setGeometry(row.Left, row.Top, row.Width, 21);
        Edits[i] = edit;
    }
    Edits[6]->setEchoMode(QLineEdit::Password);

    ComboBox1 = MakeCombo(this, "ComboBox1", 24);
    ComboBox1->addItems({QStringLiteral("Мужчина"), QStringLiteral("Женщина")});
    ComboBox1->setCurrentIndex(0);
    ComboBox2 = MakeCombo(this, "ComboBox2", 64);
    // This box has no items; its text can be set only because MakeCombo made it editable.
    ComboBox2->setEditText(QStringLiteral("ComboBox2"));

    Button1 = new QPushButton(QStringLiteral("Регистрироваться"), this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(56, 264, 177, 25);
    // Enter in any field presses the button.
    Button1->setAutoDefault(false);
    Button1->setDefault(true);

    // Tab order: Edit1 to Edit6 (0 to 5), Button1 (6), the combo boxes (7, 8), Edit7 (9).
    QWidget* order[] = {Edits[0], Edits[1], Edits[2], Edits[3], Edits[4], Edits[5],
                        Button1,  ComboBox1, ComboBox2, Edits[6]};
    // Ten widgets make nine pairs, the last being ComboBox2 to Edits[6]. Tab skips the combo boxes
    // while they are disabled.
    for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

void TForm3::showEvent(QShowEvent* event) {
    CentreOnScreen(*this);
    QDialog::showEvent(event);
}

void TForm3::Button1Click() {
    FLogic.Form3Button1Click(FromQt(Edits[6]->text()));
    // Closes without waiting for any result from the logic.
    close();
}

} // namespace zorvel::app
