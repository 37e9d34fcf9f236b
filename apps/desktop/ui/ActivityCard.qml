import QtQuick

// The CURRENT ACTIVITY card: the console text in monospace and the task progress bar with its
// figure.
CardFrame {
    id: card

    property string console_display
    property real task_progress
    property string task_progress_text
    property bool pause_active
    property real render_scale: 1

    title: "CURRENT ACTIVITY"
    subtitle: "LIVE EXECUTION LOG"

    PlainText {
        objectName: "activity_console"
        x: 20
        y: 56
        width: 378
        height: 95
        clip: true
        text: card.console_display
        font.family: "monospace"
        font.pixelSize: 13
        color: "#B9CDB6"
    }
    SweepBar {
        objectName: "activity_progress_bar"
        x: 20
        y: 180
        width: 326
        height: 12
        progress: card.task_progress
        active: !card.pause_active
        render_scale: card.render_scale
    }
    PlainText {
        objectName: "activity_progress_text"
        x: 354
        y: 175
        width: 50
        height: 22
        text: card.task_progress_text
        font.pixelSize: 11
        color: DashboardTheme.text_primary
        horizontalAlignment: Text.AlignRight
        verticalAlignment: Text.AlignVCenter
    }
}
