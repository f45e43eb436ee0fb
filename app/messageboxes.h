#pragma once

// The message seam's presentation in the windowed program: QMessageBox over the active window
// (the standard error box, information boxes, Yes/No questions with No as default).
namespace MessageBoxes {
// Makes the boxes the seam's presenter (app/messages.h); called once after the application object.
void Install();
}
