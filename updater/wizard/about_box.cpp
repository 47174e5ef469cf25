/*
 * Fills one vertical layout from top to bottom, so the order of the calls in CreateAboutBox is the
 * order on the screen. The helpers append their rows to that layout and leave out or disable what
 * has no content, while the widgets belong to the dialog and go with it. Version values are read
 * from the process-wide version record, and the log folder comes in as text, by default from
 * LogFolder.
 */
#include "updater/wizard/about_box.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <map>

#include "platform/library.h"
#include "support/tools/logger.h"
#include "support/tools/version_info.h"
#include "updater/wizard/artwork.h"
#include "updater/wizard/folder_opener.h"

namespace wizard {
namespace {

// Outside text, shown as it stands: never read as markup.
void AddResourceText(QDialog* about, QVBoxLayout* layout, const std::string& text, const char* name, bool bold) {
  // No label at all for an empty text, so the layout shows no gap for it.
  if (text.empty()) return;
  auto* label = new QLabel(about);
  label->setObjectName(QString::fromLatin1(name));
  // A QLabel left to itself guesses the format and would render text that looks like HTML as
  // markup.
  label->setTextFormat(Qt::PlainText);
  label->setText(QString::fromStdString(text));
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont font = label->font();
  font.setBold(bold);
  label->setFont(font);
  layout->addWidget(label);
}

}  // namespace

QString VersionLabel(const std::string& key) {
  // The version record's keys as a reader names them.
  static const std::map<std::string, const char*> kLabels = {
      {"CompanyName", "Company"},         {"FileDescription", "Description"}, {"FileVersion", "File version"},
      {"InternalName", "Internal name"},  {"LegalCopyright", "Copyright"},    {"LegalTradeMarks", "Trademarks"},
      {"OriginalFilename", "Program file"}, {"ProductName", "Product"},     {"ProductVersion", "Product version"},
      {"Comments", "Comments"},           {"Notes", "Notes"},                 {"SerialNumber", "Serial number"},
      {"Author", "Author"}};
  const auto it = kLabels.find(key);
  // A key without a label of its own is shown under its raw name, so a new key still appears.
  return it != kLabels.end() ? QString::fromLatin1(it->second) : QString::fromStdString(key);
}

namespace {

QString VersionValues() {
  const support::TVersionInfo& version = support::TVersionInfo::Instance();
  QString values;
  for (int i = 0; i < version.value_count(); ++i) {
    if (version.value(i).empty()) continue;
    // Both texts go into a single arg call, which fills the places in one pass: a "%2" inside a
    // value stays as it is. CompanyName with the value "X" gives "Company: X".
    values += QStringLiteral("%1: %2\n").arg(VersionLabel(support::TVersionInfo::key_name(i)),
                                             QString::fromStdString(version.value(i)));
  }
  // Empty when every value was empty; otherwise trimmed drops the line break after the last value.
  return values.isEmpty() ? QStringLiteral("No version information.") : values.trimmed();
}

// Where the log is, and a button that shows it in the file manager.
void AddLogFolder(QDialog* about, QVBoxLayout* layout, const std::string& log_folder) {
  const QString folder = QString::fromStdString(log_folder);
  auto* row = new QHBoxLayout;
  auto* label = new QLabel(QStringLiteral("Log: %1").arg(folder), about);
  label->setObjectName(QStringLiteral("LogFolder"));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  row->addWidget(label, 1);
  auto* open = new QPushButton(QStringLiteral("Open the &log folder"), about);
  open->setObjectName(QStringLiteral("OpenLogFolder"));
  // An empty path makes QDir mean the working directory, which exists, so emptiness is tested
  // first. The state is set once, while the box is built.
  open->setEnabled(!folder.isEmpty() && QDir(folder).exists());
  // The lambda keeps its own copy of the folder, since the click comes after this function has
  // returned.
  QObject::connect(open, &QPushButton::clicked, about, [folder] { OpenFolder(folder); });
  row->addWidget(open, 0, Qt::AlignTop);
  layout->addLayout(row);
}

}  // namespace

std::string LogFolder() { return plat::DirectoryOf(support::the_logger().log_file_path()); }

std::unique_ptr<QDialog> CreateAboutBox(QWidget* parent, const updater::ResourceTexts& texts,
                                        const std::string& log_folder) {
  // The caller owns the dialog even when it has a parent. It must be destroyed before that parent,
  // or both would delete it.
  auto about = std::make_unique<QDialog>(parent);
  about->setObjectName(QStringLiteral("AboutBox"));
  about->setWindowTitle(QStringLiteral("About Firmlift"));
  auto* layout = new QVBoxLayout(about.get());
  auto* logo = new QLabel(about.get());
  logo->setPixmap(LogoPicture(QSize(240, 64)));
  layout->addWidget(logo);
  AddResourceText(about.get(), layout, texts[0], "ResourceText1", true);
  AddResourceText(about.get(), layout, texts[1], "ResourceText2", false);
  auto* values = new QLabel(VersionValues(), about.get());
  values->setObjectName(QStringLiteral("VersionValues"));
  values->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(values);
  AddLogFolder(about.get(), layout, log_folder);
  layout->addWidget(new QLabel(QStringLiteral("Ctrl+Shift+S opens the service window."), about.get()));
  auto* ok = new QPushButton(QStringLiteral("&OK"), about.get());
  // Enter then presses OK.
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, about.get(), &QDialog::accept);
  layout->addWidget(ok, 0, Qt::AlignRight);
  return about;
}

}  // namespace wizard
