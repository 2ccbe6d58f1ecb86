// The program's command line as it is declared: the top-level options and
// each subcommand with its options. Parsing it is parse_args's (args.cpp).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <cli/args.hpp>

namespace vorl::cli {

// Declared once: each option stores its typed value into the fields of this
// object, and a parsed subcommand makes its fields `args.command`. The
// options hold references into the object, so it never moves.
class CommandLine {
public:
    // Help is written by `help_formatter`, at every level.
    explicit CommandLine(std::shared_ptr<CLI::FormatterBase> help_formatter);
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    CLI::App app{"Interact with VORL UAC2 devices", "vorl-cli"};
    // What a parse of `app` yields.
    Args args;
    // The `help` subcommand, and the subcommand it was given ("" for none).
    CLI::App* help = nullptr;
    std::string help_topic;

    // Every stored value back to what it was when declared, for another
    // parse (CLI11 clears only its own state).
    void reset();

private:
    MonitorArgs monitor_fields;
    StatusArgs status_fields;
    ResetArgs reset_fields;
    ConfigArgs config_fields;
    ShowArgs show_fields;
    HardwareArgs hardware_fields;
    ListArgs list_fields;
    WatchArgs watch_fields;
    RecordArgs record_fields;
    ExportArgs export_fields;
    DoctorArgs doctor_fields;
    SoakArgs soak_fields;

    struct Declared {
        Args args;
        MonitorArgs monitor;
        StatusArgs status;
        ResetArgs reset;
        ConfigArgs config;
        ShowArgs show;
        HardwareArgs hardware;
        ListArgs list;
        WatchArgs watch;
        RecordArgs record;
        ExportArgs export_;
        DoctorArgs doctor;
        SoakArgs soak;
    };
    Declared declared_;

    void add_top_level();
    void add_monitor();
    void add_status();
    void add_reset();
    void add_config();
    void add_show();
    void add_hardware();
    void add_list();
    void add_watch();
    void add_record();
    void add_export();
    void add_doctor();
    void add_soak();
    void add_help();

    template <class Fields>
    CLI::App* add_command(std::string name, std::string about, const Fields& fields);
    std::vector<std::string> subcommand_names() const;
};

}  // namespace vorl::cli
