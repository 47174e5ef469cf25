#pragma once
// The about box: the logo, texts 1 and 2 of the resource library when it has
// them, the program's version values and the log folder, with a button that
// opens it in the file manager.
#include <QDialog>
#include <QString>
#include <memory>
#include <string>

#include "updater/console/resource_library.h"

class QWidget;

namespace wizard {

// A version record key ("OriginalFilename") as the box labels it ("Program file").
QString VersionLabel(const std::string& key);

// The folder of the process's log file.
std::string LogFolder();

// An empty text leaves its line out. The button opens the log folder when it exists.
std::unique_ptr<QDialog> CreateAboutBox(QWidget* parent, const updater::ResourceTexts& texts = {},
                                        const std::string& log_folder = LogFolder());

}  // namespace wizard
