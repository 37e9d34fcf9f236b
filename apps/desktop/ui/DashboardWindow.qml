import QtQuick
import kiv.ui

// The dashboard: a design of 1440 by 900 scaled (1.0 to 1.6) and centred in the window, showing
// what the host writes into its properties and reporting every user action through its signals.
// Everything that moves is driven by the window's tickers, and all of it stops in low-motion mode.
Window {
    id: root

    // ---- written by the host ----
    property string notice_text: "Connecting to local service…"
    property bool emergency_stop: false
    property string assistant_caption: "READY WHEN YOU ARE"
    property string voice_pill_text: "VOICE OFF"
    property string voice_session_text: "NO PROVIDER"
    property string wake_text: "WAKE ADAPTER · NONE"
    property string voice_button_text: "LISTEN"
    property var transcript_lines: []
    property string assistant_state: "IDLE"
    property real assistant_level: 0.22
    property bool pause_active: false
    property real task_progress: 0
    property string task_progress_text: "0%"
    property bool voice_listening: false
    property string console_text: "> Kiv systems initialized\n> Waiting for a request..."
    property string activity_status: "COMPLETED"
    property string activity_title: "Awaiting events"
    property string activity_detail: "Waiting for events..."
    property string current_task_text: "No active task"
    property var worker_rows: []
    property var device_rows: []
    property var log_lines: []
    property var conversation_rows: []
    property int selected_conversation_index: -1
    property string current_page: "VOICE"
    property bool demo_mode: false

    // ---- the window's own ----
    readonly property real design_scale: {
        const by_width = width / 1440;
        const by_height = height / 900;
        const fit = isNaN(by_height) ? by_width : Math.min(by_width, by_height);
        return Math.max(1.0, Math.min(fit, 1.6));
    }
    property int demo_step: 0
    property bool console_cursor_on: true
    property int boot_line_count: 0
    property real scanline_y: 82
    property bool boot_started: false
    property bool agents_panel_shown: false
    property bool devices_panel_shown: false
    property bool activity_panel_shown: false
    property bool task_panel_shown: false
    property bool chat_panel_shown: false
    property bool notification_panel_shown: false
    property bool transcripts_panel_shown: false
    property bool agents_status_lit: false
    property bool devices_status_lit: false
    property bool activity_status_lit: false
    property bool task_status_lit: false
    property bool chat_status_lit: false
    property bool notification_status_lit: false
    property bool transcripts_status_lit: false
    property real agents_band_y: -24
    property real devices_band_y: -24
    property real activity_band_y: -24
    property real task_band_y: -24
    property real chat_band_y: -24
    property real notification_band_y: -24
    property real transcripts_band_y: -24
    property real voice_button_sheen_x: -90
    property real sync_button_sheen_x: -90
    property real refresh_button_sheen_x: -90
    property real motion_button_sheen_x: -90
    property real stop_all_button_sheen_x: -90
    property real pause_button_sheen_x: -90
    property real send_button_sheen_x: -90
    property real demo_next_button_sheen_x: -90
    // The level the emblem walks towards: the demo step's in demo mode, else the host's.
    readonly property real effective_level: demo_mode ? demo_level(demo_step) : assistant_level
    // The console text with its blinking cursor; in demo mode the boot lines typed so far.
    readonly property string console_display: {
        let base = console_text;
        if (demo_mode) {
            const lines = ["> Initializing Kiv core...\n", "> Connecting OpenCode agent...\n",
                           "> Checking device links...\n", "> Preparing response..."];
            base = boot_line_count <= 0 ? "" : lines.slice(0, Math.min(boot_line_count, 4)).join("");
        }
        return base + (console_cursor_on ? " ▌" : "  ");
    }

    // ---- what the user does ----
    signal page_selected(string page)
    signal conversation_selected(int index)
    signal message_submitted(string text)
    signal refresh_requested()
    signal sync_requested()
    signal stop_all_requested()
    signal pause_toggled()
    signal voice_toggled()
    signal motion_toggled()
    signal demo_next()

    function select_page(page) {
        current_page = page;
        page_selected(page);
    }
    function demo_index(step) {
        for (let n = 0; n < 3; ++n) {
            if (Math.abs(step - n) < 1e-6)
                return n;
        }
        return 3;
    }
    function demo_level(step) {
        return [0.22, 0.52, 0.78, 1.0][demo_index(step)];
    }
    // Steps 1 to 3 of the demo step: the step, the state word and listening.
    function advance_demo() {
        demo_step = (((demo_step + 1) % 4) + 4) % 4;
        assistant_state = ["IDLE", "LISTENING", "THINKING", "WORKING"][demo_index(demo_step)];
        voice_listening = demo_index(demo_step) === 1;
    }
    function demo_cycle_step() {
        advance_demo();
        assistant_caption = ["READY WHEN YOU ARE", "KIV IS LISTENING...", "PROCESSING YOUR REQUEST...",
                             "COORDINATING AGENTS..."][demo_index(demo_step)];
        voice_pill_text = assistant_state;
        voice_button_text = voice_listening ? "PAUSE" : "LISTEN";
    }
    function demo_next_clicked() {
        advance_demo();
        demo_next();
    }
    // A band moves 3 px down its card and starts again above it once past the card's height.
    function band_step(y, limit) {
        const next = y + 3;
        return next > limit ? -24 : next;
    }
    // A sheen moves 9 px right and starts again at -90 once past its button.
    function sheen_step(x, limit) {
        const next = x + 9;
        return next > limit ? -90 : next;
    }

    title: "KIV | AI ASSISTANT"
    color: DashboardTheme.background
    minimumWidth: 1440
    minimumHeight: 900
    // The host sizes the window right after creation; until then it has its smallest size.
    width: 1440
    height: 900

    // ---- timers: each runs only while its condition holds and low motion is off ----
    readonly property bool moving: !DashboardStyle.low_motion_enabled

    Ticker {
        objectName: "cursor_blink_timer"
        interval: 480
        running: root.moving
        onTriggered: root.console_cursor_on = !root.console_cursor_on
    }
    Ticker {
        objectName: "scanline_timer"
        interval: 30
        running: root.moving
        onTriggered: {
            const next = Math.fround(root.scanline_y + 2.2);
            root.scanline_y = next > 900 ? 82 : next;
        }
    }
    Ticker {
        objectName: "boot_timer"
        interval: 80
        running: !root.boot_started && root.moving
        onTriggered: root.boot_started = true
    }
    Ticker {
        objectName: "agents_reveal_timer"
        interval: 90
        running: root.boot_started && !root.agents_panel_shown && root.moving
        onTriggered: root.agents_panel_shown = true
    }
    Ticker {
        objectName: "devices_reveal_timer"
        interval: 190
        running: root.boot_started && !root.devices_panel_shown && root.moving
        onTriggered: root.devices_panel_shown = true
    }
    Ticker {
        objectName: "activity_reveal_timer"
        interval: 280
        running: root.boot_started && !root.activity_panel_shown && root.moving
        onTriggered: root.activity_panel_shown = true
    }
    Ticker {
        objectName: "task_reveal_timer"
        interval: 370
        running: root.boot_started && !root.task_panel_shown && root.moving
        onTriggered: root.task_panel_shown = true
    }
    Ticker {
        objectName: "chat_reveal_timer"
        interval: 460
        running: root.boot_started && !root.chat_panel_shown && root.moving
        onTriggered: root.chat_panel_shown = true
    }
    Ticker {
        objectName: "notification_reveal_timer"
        interval: 550
        running: root.boot_started && !root.notification_panel_shown && root.moving
        onTriggered: root.notification_panel_shown = true
    }
    Ticker {
        objectName: "transcripts_reveal_timer"
        interval: 550
        running: root.boot_started && !root.transcripts_panel_shown && root.moving
        onTriggered: root.transcripts_panel_shown = true
    }
    Ticker {
        objectName: "agents_status_timer"
        interval: 560
        running: root.agents_panel_shown && root.moving
        onTriggered: root.agents_status_lit = !root.agents_status_lit
    }
    Ticker {
        objectName: "devices_status_timer"
        interval: 560
        running: root.devices_panel_shown && root.moving
        onTriggered: root.devices_status_lit = !root.devices_status_lit
    }
    Ticker {
        objectName: "activity_status_timer"
        interval: 560
        running: root.activity_panel_shown && root.moving
        onTriggered: root.activity_status_lit = !root.activity_status_lit
    }
    Ticker {
        objectName: "task_status_timer"
        interval: 560
        running: root.task_panel_shown && root.moving
        onTriggered: root.task_status_lit = !root.task_status_lit
    }
    Ticker {
        objectName: "chat_status_timer"
        interval: 560
        running: root.chat_panel_shown && root.moving
        onTriggered: root.chat_status_lit = !root.chat_status_lit
    }
    Ticker {
        objectName: "notification_status_timer"
        interval: 560
        running: root.notification_panel_shown && root.moving
        onTriggered: root.notification_status_lit = !root.notification_status_lit
    }
    Ticker {
        objectName: "transcripts_status_timer"
        interval: 560
        running: root.transcripts_panel_shown && root.moving
        onTriggered: root.transcripts_status_lit = !root.transcripts_status_lit
    }
    Ticker {
        objectName: "agents_band_timer"
        interval: 24
        running: root.agents_panel_shown && root.moving
        onTriggered: root.agents_band_y = root.band_step(root.agents_band_y, 292)
    }
    Ticker {
        objectName: "devices_band_timer"
        interval: 24
        running: root.devices_panel_shown && root.moving
        onTriggered: root.devices_band_y = root.band_step(root.devices_band_y, 292)
    }
    Ticker {
        objectName: "activity_band_timer"
        interval: 24
        running: root.activity_panel_shown && root.moving
        onTriggered: root.activity_band_y = root.band_step(root.activity_band_y, 214)
    }
    Ticker {
        objectName: "task_band_timer"
        interval: 24
        running: root.task_panel_shown && root.moving
        onTriggered: root.task_band_y = root.band_step(root.task_band_y, 214)
    }
    Ticker {
        objectName: "chat_band_timer"
        interval: 24
        running: root.chat_panel_shown && root.moving
        onTriggered: root.chat_band_y = root.band_step(root.chat_band_y, 112)
    }
    Ticker {
        objectName: "notification_band_timer"
        interval: 24
        running: root.notification_panel_shown && root.moving
        onTriggered: root.notification_band_y = root.band_step(root.notification_band_y, 112)
    }
    Ticker {
        objectName: "transcripts_band_timer"
        interval: 24
        running: root.transcripts_panel_shown && root.moving
        onTriggered: root.transcripts_band_y = root.band_step(root.transcripts_band_y, 112)
    }
    Ticker {
        objectName: "voice_button_sheen_timer"
        interval: 18
        running: header.voice_button_hovered && root.moving
        onTriggered: root.voice_button_sheen_x = root.sheen_step(root.voice_button_sheen_x, 120)
    }
    Ticker {
        objectName: "sync_button_sheen_timer"
        interval: 18
        running: header.sync_button_hovered && root.moving
        onTriggered: root.sync_button_sheen_x = root.sheen_step(root.sync_button_sheen_x, 120)
    }
    Ticker {
        objectName: "refresh_button_sheen_timer"
        interval: 18
        running: header.refresh_button_hovered && root.moving
        onTriggered: root.refresh_button_sheen_x = root.sheen_step(root.refresh_button_sheen_x, 120)
    }
    Ticker {
        objectName: "motion_button_sheen_timer"
        interval: 18
        running: header.motion_button_hovered && root.moving
        onTriggered: root.motion_button_sheen_x = root.sheen_step(root.motion_button_sheen_x, 120)
    }
    Ticker {
        objectName: "stop_all_button_sheen_timer"
        interval: 18
        running: task_card.stop_all_button_hovered && root.moving
        onTriggered: root.stop_all_button_sheen_x = root.sheen_step(root.stop_all_button_sheen_x, 183)
    }
    Ticker {
        objectName: "pause_button_sheen_timer"
        interval: 18
        running: task_card.pause_button_hovered && root.moving
        onTriggered: root.pause_button_sheen_x = root.sheen_step(root.pause_button_sheen_x, 183)
    }
    Ticker {
        objectName: "send_button_sheen_timer"
        interval: 18
        running: chat_card.send_button_hovered && root.moving
        onTriggered: root.send_button_sheen_x = root.sheen_step(root.send_button_sheen_x, 128)
    }
    Ticker {
        objectName: "demo_next_button_sheen_timer"
        interval: 18
        running: demo_next_button.hovered && root.moving
        onTriggered: root.demo_next_button_sheen_x = root.sheen_step(root.demo_next_button_sheen_x, 162)
    }
    Ticker {
        objectName: "demo_cycle_timer"
        interval: 6200
        running: root.demo_mode && root.moving
        onTriggered: root.demo_cycle_step()
    }
    Ticker {
        objectName: "boot_lines_timer"
        interval: 920
        running: root.demo_mode && root.moving
        onTriggered: root.boot_line_count = root.boot_line_count > 3 ? 0 : root.boot_line_count + 1
    }

    Item {
        id: design_area
        objectName: "design_area"
        x: Math.fround((root.width - 1440 * root.design_scale) * 0.5)
        y: Math.fround((root.height - 900 * root.design_scale) * 0.5)
        width: 1440
        height: 900
        scale: root.design_scale
        transformOrigin: Item.TopLeft

        Item {
            id: design_root
            width: 1440
            height: 900

            Item {
                id: design_clip
                width: 1440
                height: 900
                clip: true

                Item {
                    objectName: "backdrop_glow"
                    x: 320
                    y: 100
                    width: 800
                    height: 540
                    opacity: 0.28

                    GlowBox {
                        anchors.fill: parent
                        color: "#061208"
                        radius: 270
                        glow_color: "#1B7719"
                        glow_blur: 65
                    }
                }
                Repeater {
                    model: 20

                    BackdropLineA {}
                }
                Repeater {
                    model: 34

                    BackdropLineB {}
                }
                Item {
                    objectName: "scanline"
                    y: root.scanline_y
                    width: 1440
                    height: 2
                    opacity: 0.08

                    Rectangle {
                        anchors.fill: parent
                        color: "#8CFF66"
                    }
                }
                Header {
                    id: header
                    notice_text: root.notice_text
                    emergency_stop: root.emergency_stop
                    voice_button_text: root.voice_button_text
                    demo_mode: root.demo_mode
                    current_page: root.current_page
                    voice_button_sheen_x: root.voice_button_sheen_x
                    sync_button_sheen_x: root.sync_button_sheen_x
                    refresh_button_sheen_x: root.refresh_button_sheen_x
                    motion_button_sheen_x: root.motion_button_sheen_x
                    onVoice_clicked: root.voice_toggled()
                    onSync_clicked: root.sync_requested()
                    onRefresh_clicked: root.refresh_requested()
                    onMotion_clicked: root.motion_toggled()
                    onPage_chosen: page => root.select_page(page)
                }
                VoiceBar {
                    objectName: "voice_bar"
                    x: 505
                    y: 91
                    width: 430
                    height: 62
                    assistant_caption: root.assistant_caption
                    voice_pill_text: root.voice_pill_text
                    voice_listening: root.voice_listening
                    emergency_stop: root.emergency_stop
                    onClicked: root.voice_toggled()
                }
                CardFrame {
                    objectName: "agents_card"
                    x: 22
                    y: 166
                    width: 326
                    height: 292
                    title: "AGENTS ONLINE"
                    subtitle: "CONNECTED WORKERS"
                    shown: root.agents_panel_shown
                    lit: root.agents_status_lit
                    band_y: root.agents_band_y

                    Repeater {
                        model: root.worker_rows

                        StatusRowView {}
                    }
                }
                CardFrame {
                    objectName: "devices_card"
                    x: 1092
                    y: 166
                    width: 326
                    height: 292
                    title: "CONNECTED DEVICES"
                    subtitle: "KIV NETWORK STATUS"
                    shown: root.devices_panel_shown
                    lit: root.devices_status_lit
                    band_y: root.devices_band_y

                    Repeater {
                        model: root.device_rows

                        StatusRowView {}
                    }
                }
                AssistantCore {
                    objectName: "assistant_core"
                    x: 510
                    y: 166
                    width: 420
                    height: 440
                    active: !root.pause_active
                    state_word: root.assistant_state
                    target_level: Math.fround(root.effective_level)
                }
                ActivityCard {
                    objectName: "activity_card"
                    x: 22
                    y: 492
                    width: 420
                    height: 214
                    shown: root.activity_panel_shown
                    lit: root.activity_status_lit
                    band_y: root.activity_band_y
                    console_display: root.console_display
                    task_progress: root.task_progress
                    task_progress_text: root.task_progress_text
                    pause_active: root.pause_active
                    render_scale: root.design_scale
                }
                TaskCard {
                    id: task_card
                    objectName: "task_card"
                    x: 1018
                    y: 492
                    width: 400
                    height: 214
                    shown: root.task_panel_shown
                    lit: root.task_status_lit
                    band_y: root.task_band_y
                    current_task_text: root.current_task_text
                    log_lines: root.log_lines
                    pause_active: root.pause_active
                    stop_all_button_sheen_x: root.stop_all_button_sheen_x
                    pause_button_sheen_x: root.pause_button_sheen_x
                    onStop_all_clicked: root.stop_all_requested()
                    onPause_clicked: root.pause_toggled()
                }
                ChatCard {
                    id: chat_card
                    objectName: "chat_card"
                    x: 22
                    y: 746
                    width: 350
                    height: 112
                    shown: root.chat_panel_shown
                    lit: root.chat_status_lit
                    band_y: root.chat_band_y
                    conversation_rows: root.conversation_rows
                    selected_conversation_index: root.selected_conversation_index
                    send_button_sheen_x: root.send_button_sheen_x
                    onSubmitted: text => root.message_submitted(text)
                    onConversation_chosen: index => root.conversation_selected(index)
                }
                Repeater {
                    model: [["◉", "VOICE"], ["✧", "AGENTS"], ["▰", "MEMORY"], ["⌘", "DEVICES"], ["ϟ", "POWER"]]

                    PageTab {
                        required property int index
                        required property var modelData

                        x: 495 + 90 * index
                        y: 764
                        glyph: modelData[0]
                        page: modelData[1]
                        selected: root.current_page === modelData[1]
                        onClicked: root.select_page(modelData[1])
                    }
                }
                NotificationCard {
                    objectName: "notification_card"
                    x: 1042
                    y: 746
                    width: 376
                    height: 112
                    face_visible: root.current_page !== "VOICE"
                    shown: root.notification_panel_shown
                    lit: root.notification_status_lit
                    band_y: root.notification_band_y
                    activity_status: root.activity_status
                    activity_title: root.activity_title
                    activity_detail: root.activity_detail
                }
                TranscriptsCard {
                    objectName: "transcripts_card"
                    x: 1042
                    y: 746
                    width: 376
                    height: 112
                    face_visible: root.current_page === "VOICE"
                    shown: root.transcripts_panel_shown
                    lit: root.transcripts_status_lit
                    band_y: root.transcripts_band_y
                    transcript_lines: root.transcript_lines
                    voice_session_text: root.voice_session_text
                    wake_text: root.wake_text
                }
                Item {
                    visible: root.demo_mode

                    GlowButton {
                        id: demo_next_button
                        objectName: "demo_next_button"
                        x: 1295
                        y: 50
                        width: 112
                        height: 20
                        label: "DEMO NEXT"
                        sheen_x: root.demo_next_button_sheen_x
                        onClicked: root.demo_next_clicked()
                    }
                }
            }
        }
    }
}
