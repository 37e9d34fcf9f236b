import QtQuick

// The TASK CONTROL card: the active task line, the latest task lines, an activity spinner, and the
// STOP ALL and PAUSE / RESUME buttons.
CardFrame {
    id: card

    property string current_task_text
    property var log_lines: []
    property bool pause_active
    property real stop_all_button_sheen_x: -90
    property real pause_button_sheen_x: -90
    readonly property string pause_button_text: pause_active ? "RESUME" : "PAUSE"
    readonly property bool stop_all_button_hovered: stop_all_button.hovered
    readonly property bool pause_button_hovered: pause_button.hovered

    signal stop_all_clicked()
    signal pause_clicked()

    title: "TASK CONTROL"
    subtitle: "AUTONOMOUS TASK QUEUE"

    ActivityStripe {
        objectName: "task_activity_stripe"
        x: 20
        y: 56
        width: 18
        height: 18
        active: !card.pause_active
    }
    PlainText {
        objectName: "current_task_line"
        x: 47
        y: 54
        width: 195
        height: 24
        text: card.current_task_text
        font.pixelSize: 12
        color: DashboardTheme.text_primary
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    Repeater {
        model: card.log_lines

        ExecutionLogLine {}
    }
    GlowButton {
        id: stop_all_button
        objectName: "stop_all_button"
        x: 245
        y: 56
        width: 133
        height: 53
        label: "STOP ALL"
        label_size: 12
        label_color: "#FF8B98"
        fill: "#21090D"
        hover_fill: "#421016"
        border_color: DashboardTheme.danger
        shadow_color: "#7E1725"
        sheen_x: card.stop_all_button_sheen_x
        onClicked: card.stop_all_clicked()
    }
    GlowButton {
        id: pause_button
        objectName: "pause_button"
        x: 245
        y: 123
        width: 133
        height: 43
        label: card.pause_button_text
        label_size: 12
        sheen_x: card.pause_button_sheen_x
        onClicked: card.pause_clicked()
    }
}
