// The main window as the program starts it, with scripted operator dialogs, and the operator's
// actions on its real controls.
#pragma once

#include "app/MainForm.h"
#include "platform/widgets/Guard.h"
#include "platform/widgets/SpinEdit.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/ScriptedDialogs.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

// A folder of its own for each test's result files.
class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/torvex-form-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline std::string Caption(const QLabel* label) {
    return label->text().toStdString();
}

// Replaces the box's text by typing, as the operator does (an empty text erases it).
inline void TypeInto(TSpinEdit* box, const QString& text) {
    box->selectAll();
    if (text.isEmpty())
        QTest::keyClick(box, Qt::Key_Backspace);
    else
        QTest::keyClicks(box, text);
}

inline void TypeInto(QComboBox* box, const QString& text) {
    box->lineEdit()->selectAll();
    if (text.isEmpty())
        QTest::keyClick(box->lineEdit(), Qt::Key_Backspace);
    else
        QTest::keyClicks(box->lineEdit(), text);
}

// Chooses an item with a click in the box's opened list.
inline void Choose(QComboBox* box, const QString& item) {
    const int index = box->findText(item, Qt::MatchExactly | Qt::MatchCaseSensitive);
    ASSERT_GE(index, 0) << item.toStdString();
    box->showPopup();
    QAbstractItemView* list = box->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
    const QPoint where = list->visualRect(box->model()->index(index, 0)).center();
    QTest::mouseMove(list->viewport(), where);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, where);
    ASSERT_FALSE(list->window()->isVisible()) << "the list did not take the click";
}

// The focus leaves a spin box for another control of the window.
inline void Leave(TSpinEdit* box) {
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(box, &out);
}

class MainFormTest : public ::testing::Test {
protected:
    MainFormTest() : form(std::make_unique<TForm1>(dialogs)) {}

    // Shows the window and makes it the active one, for keys that go through shortcuts.
    void ShowActive() {
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    // A run with data behind the window, as a finished run leaves it.
    void PretendRunWithData(std::vector<double> values) {
        form->Run.Samples = {0.0};
        form->Run.Samples.insert(form->Run.Samples.end(), values.begin(), values.end());
        form->Run.SampleCount = static_cast<int32_t>(values.size());
        form->Run.MeanText = "1.91666666666667";
        form->Run.StdDevText = "0.311804782231162";
        form->Run.NoRunYet = false;
        form->Run.DataSaved = false;
        form->Run.Measuring = false;
        form->Save1->setEnabled(true);
    }

    struct AppFirst {
        AppFirst() { TestApp(); }
    } app_;
    ScriptedDialogs dialogs;
    ScopedGuardDialogs guard{dialogs};
    std::unique_ptr<TForm1> form;
};
