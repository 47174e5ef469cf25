#include "updater/wizard/about_box.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "support/tools/version_info.h"
#include "updater/wizard/artwork.h"

namespace wizard {
namespace {

// Outside text, shown as it stands: never read as markup.
void AddResourceText(QDialog* about, QVBoxLayout* layout, const std::string& text, const char* name, bool bold) {
  if (text.empty()) return;
  auto* label = new QLabel(about);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  label->setText(QString::fromStdString(text));
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont font = label->font();
  font.setBold(bold);
  label->setFont(font);
  layout->addWidget(label);
}

QString VersionValues() {
  const support::TVersionInfo& version = support::TVersionInfo::Instance();
  QString values;
  for (int i = 0; i < version.value_count(); ++i) {
    if (version.value(i).empty()) continue;
    values += QStringLiteral("%1: %2\n").arg(QString::fromStdString(support::TVersionInfo::key_name(i)),
                                             QString::fromStdString(version.value(i)));
  }
  return values.isEmpty() ? QStringLiteral("No version information.") : values.trimmed();
}

}  // namespace

std::unique_ptr<QDialog> CreateAboutBox(QWidget* parent, const updater::ResourceTexts& texts) {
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
  layout->addWidget(new QLabel(QStringLiteral("Ctrl+Shift+S opens the service window."), about.get()));
  auto* ok = new QPushButton(QStringLiteral("&OK"), about.get());
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, about.get(), &QDialog::accept);
  layout->addWidget(ok, 0, Qt::AlignRight);
  return about;
}

}  // namespace wizard
