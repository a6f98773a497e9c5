# Loaded by pd-gui from the package test's search folder (never installed).
# - Copies every line of the Pd window, and every Tcl error that would
#   otherwise open a dialog, into the file named by QUILLO_GUI_LOG, so the
#   test reads what a user would see.
# - Sends to Pd each line the test appends to the file named by
#   QUILLO_GUI_COMMANDS (for example "pd dsp 1" or "pd-reference vis 1").
# - Runs in Tcl, instead of sending to Pd, each line that starts with "tcl ":
#   "tcl ::quillo_test_sizes" logs the size of every patch window's canvas
#   and the box around all that it draws.
# - Moves the Pd window aside so that it covers no patch window.
if {[info exists ::env(QUILLO_GUI_LOG)]} {
    set ::quillo_test_log [open $::env(QUILLO_GUI_LOG) a]
    fconfigure $::quillo_test_log -buffering line

    proc ::quillo_test_log_line {level message} {
        puts -nonewline $::quillo_test_log "\[$level\] $message"
        if {[string index $message end] ne "\n"} {puts $::quillo_test_log ""}
    }
    # What the Pd window already holds when the plugins are loaded.
    foreach entry $::pdwindow::logbuffer {
        ::quillo_test_log_line [lindex $entry 1] [lindex $entry 2]
    }
    rename ::pdwindow::logpost ::pdwindow::quillo_test_original_logpost
    proc ::pdwindow::logpost {object_id level message} {
        ::quillo_test_log_line $level $message
        ::pdwindow::quillo_test_original_logpost $object_id $level $message
    }
    proc ::bgerror {message} {
        ::quillo_test_log_line 1 "(Tcl) BGERROR: $message\n$::errorInfo"
    }
    wm geometry .pdwindow +1900+0
    ::quillo_test_log_line 3 "quillo test log: started"
}

if {[info exists ::env(QUILLO_GUI_COMMANDS)]} {
    set ::quillo_test_commands_read 0
    proc ::quillo_test_poll_commands {} {
        if {![catch {open $::env(QUILLO_GUI_COMMANDS) r} f]} {
            seek $f $::quillo_test_commands_read
            while {[gets $f line] >= 0} {
                if {[string range $line 0 3] eq "tcl "} {
                    if {[catch {uplevel #0 [string range $line 4 end]} message]} {
                        ::quillo_test_log_line 1 "(Tcl) $message"
                    }
                } elseif {[string trim $line] ne ""} {pdsend $line}
            }
            set ::quillo_test_commands_read [tell $f]
            close $f
        }
        after 100 ::quillo_test_poll_commands
    }
    ::quillo_test_poll_commands
}

# One line per patch window: "quillo test size: TITLE|WIDTH HEIGHT|X1 Y1 X2 Y2",
# the canvas's size on screen and the box around everything drawn on it.
proc ::quillo_test_sizes {} {
    foreach w [winfo children .] {
        if {[winfo class $w] ne "PatchWindow"} continue
        set c [tkcanvas_name $w]
        ::quillo_test_log_line 3 "quillo test size: [wm title $w]|[winfo width $c] [winfo height $c]|[$c bbox all]"
    }
}
