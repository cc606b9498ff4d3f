#pragma once

class QMessageBox;

namespace host {

// Shows every text of `box` as it is, never as markup: the texts may come from the portal
// through the agent. Call it once the texts are set (the informative label exists only then).
void showTextsPlain(QMessageBox& box);

}  // namespace host
