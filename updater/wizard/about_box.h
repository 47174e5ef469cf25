#pragma once
// The about box: the logo, texts 1 and 2 of the resource library when it has
// them, and the program's version values.
#include <QDialog>
#include <memory>

#include "updater/console/resource_library.h"

class QWidget;

namespace wizard {

// An empty text leaves its line out.
std::unique_ptr<QDialog> CreateAboutBox(QWidget* parent, const updater::ResourceTexts& texts = {});

}  // namespace wizard
