/*
 * Builds a fixed-size modal dialog around an OK button and a bevelled panel with three text lines,
 * and runs it. The constructor makes the controls first and calls FormCreate last, because
 * FormCreate writes through the label pointers and replaces the caption set earlier.
 */
#include "app/About.h"

#include "platform/widgets/Forms.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <memory>
#include <qdrawutil.h>

namespace {

// A panel with a lowered outer and a raised inner bevel, one pixel each.
class BevelPanel : public QFrame {
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent* event) override {
        QFrame::paintEvent(event);
        QPainter painter(this);
        // Drawn after the base class has painted, so the bevels lie on top; the second rectangle
        // is inset by one pixel so as not to cover the first.
        qDrawShadePanel(&painter, rect(), palette(), true, 1);
        qDrawShadePanel(&painter, rect().adjusted(1, 1, -1, -1), palette(), false, 1);
    }
};

QLabel* CentredLabel(QWidget* parent, const char* name, int left, int top, int width, int height) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(false);
    PlaceControl(label, left, top, width, height);
    return label;
}

} // namespace

TAboutBox::TAboutBox(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName("AboutBox");
    setWindowTitle("About");
    setFont(DesignFont({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                        QStringLiteral("Liberation Sans"), QStringLiteral("Arial")},
                       11));
    // Design units at 96 dpi: the button spans 113 to 188 of 302, so it sits centred, and starts
    // 11 below the panel's end at 109.
    setFixedSize(Scale96(302), Scale96(153));
    setSizeGripEnabled(false);

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName("OKButton");
    PlaceControl(OKButton, 113, 120, 75, 25);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, [this] { done(mrCancel); });

    Panel1 = new BevelPanel(this);
    Panel1->setObjectName("Panel1");
    PlaceControl(Panel1, 8, 12, 285, 97);

    ProgramName = CentredLabel(Panel1, "ProgramName", 44, 14, 197, 13);
    Label1 = CentredLabel(Panel1, "Label1", 51, 40, 173, 13);
    Copyright = CentredLabel(Panel1, "Copyright", 8, 64, 269, 13);

    OKButton->setFocus();
    FormCreate();
}

void TAboutBox::FormCreate() {
    setWindowTitle(QStringLiteral(" このプログラムについて"));
    ProgramName->setText(QStringLiteral("TORVEX Sampling program. Ver 1.2"));
    Label1->setText(QStringLiteral("お問い合わせ: TORVEX 窓口"));
    Copyright->setText(QStringLiteral("Copyright (C) TORVEX"));
}

// OK calls this directly, while Esc and the close box arrive through QDialog::reject, so replacing
// the argument here covers them all. Since 2 is neither Accepted (1) nor Rejected (0), QDialog
// emits finished but not accepted or rejected.
void TAboutBox::done(int /*result*/) {
    QDialog::done(mrCancel);
}

void ExecuteAboutBox() {
    const auto box = std::make_unique<TAboutBox>();
    box->exec();
}
