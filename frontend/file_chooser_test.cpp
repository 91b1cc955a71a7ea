/*
 * Runs both choosers through the same `choose_file` call. The Qt dialog is looked up as a child of
 * the parent widget and then accepted or rejected by hand; the recording chooser is answered
 * through its own `answer`. The callbacks append to a local vector, which shows how many answers
 * came and in what order.
 */
#include "frontend/file_chooser.hpp"

#include <gtest/gtest.h>

#include <QFileDialog>
#include <fstream>

#include "frontend/file_chooser_test_support.hpp"
#include "frontend/harness_test_support.hpp"
#include "testing/temp_dir.hpp"

namespace frontend::file_chooser {
namespace {

TEST(SystemFileChooser, AnswersOnceWithTheChosenFileOrNothing) {
    vantor::test::ui_application();
    vantor::test::TemporaryDir dir;
    auto java = dir.path() / "java";
    std::ofstream(java) << "#!/bin/sh\n";
    QWidget parent;
    parent.show();

    std::vector<Answer> answers;
    SystemFileChooser chooser;
    chooser.choose_file(&parent, [&](Answer a) { answers.push_back(std::move(a)); });
    auto* dialog = parent.findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile) << "one existing file, no folder";
    EXPECT_TRUE(answers.empty()) << "the chooser does not wait";
    dialog->setDirectory(QString::fromStdString(dir.path().string()));
    dialog->selectFile(QString::fromStdString(java.string()));
    // `QFileDialog` makes `accept` protected while `QDialog` has it public; the call is virtual,
    // so the file dialog's own version still runs.
    static_cast<QDialog*>(dialog)->accept();
    // Deferred deletions wait for an event loop, and none runs here. Delivering them by hand lets
    // the check below see the dialog gone.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(answers.size(), 1U);
    ASSERT_TRUE(answers[0].has_value());
    EXPECT_EQ(*answers[0], std::vector<std::filesystem::path>{java});
    EXPECT_EQ(parent.findChild<QFileDialog*>(), nullptr) << "the dialog is gone";

    chooser.choose_file(&parent, [&](Answer a) { answers.push_back(std::move(a)); });
    parent.findChild<QFileDialog*>()->reject();
    // The rejection is reported at once: no event is processed between it and this check.
    ASSERT_EQ(answers.size(), 2U);
    EXPECT_FALSE(answers[1].has_value());
}

TEST(RecordingFileChooser, AnswersItsRequestsInOrder) {
    vantor::test::RecordingFileChooser chooser;
    std::vector<std::string> got;
    auto record = [&](std::string tag) {
        return [&got, tag](Answer a) { got.push_back(tag + (a ? "+" : "-")); };
    };
    // With no request open there is no callback to run.
    EXPECT_FALSE(chooser.answer(std::nullopt));
    chooser.choose_file(nullptr, record("a"));
    chooser.choose_file(nullptr, record("b"));
    EXPECT_EQ(chooser.pending(), 2U);
    EXPECT_TRUE(chooser.answer(std::vector<std::filesystem::path>{"/x"}));
    EXPECT_TRUE(chooser.answer(std::nullopt));
    EXPECT_EQ(got, (std::vector<std::string>{"a+", "b-"}));
    EXPECT_EQ(chooser.pending(), 0U);
}

}  // namespace
}  // namespace frontend::file_chooser
