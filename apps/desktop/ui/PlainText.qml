import QtQuick

// Every text of the window. Messages, device names, task results, transcripts and errors come from
// other devices, agents and the service: they are shown as the characters they hold, never read as
// markup (which could also load the images it names). Screen readers meet each text as a text
// whose label is what it shows.
Text {
    textFormat: Text.PlainText
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
