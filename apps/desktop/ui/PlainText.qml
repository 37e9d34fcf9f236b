import QtQuick

// Every text of the window. Messages, device names, task results, transcripts and errors come from
// other devices, agents and the service: they are shown as the characters they hold, never read as
// markup (which could also load the images it names).
Text {
    textFormat: Text.PlainText
}
