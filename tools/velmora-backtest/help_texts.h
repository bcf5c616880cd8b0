/*
 * Holds the long help texts that add_command prints below a command's options as its footer;
 * clean_command.cc and download_command.cc pass CLEAN and DOWNLOAD. Each constant is adjacent
 * string literals joined at compile time, with explicit line breaks and none at the end, so the
 * help shows exactly these lines.
 */
#pragma once

// What each command's help says below its options (`velmora-backtest help COMMAND`), one text per command.

namespace velmora::tool::help {

// Names the build options --start, --end, --drop-components, --allow-empty, --db and
// --absent-indexes, so renaming one means changing this text; failure_line's hint for a refused
// empty build points to the same --allow-empty.
inline constexpr const char* BUILD =
    "Every build replaces the store's whole content with the dates from --start to --end.\n"
    "The components supplemented into the store are built again and kept (--drop-components leaves the\n"
    "named ones out); a build that finds no date is not written over a store that holds data unless\n"
    "--allow-empty is given.\n"
    "--db is a SQLite file of the tables factor_values (factor, order_book_id, date, value) and\n"
    "index_daily (order_book_id, date, close, daily_return), dates as YYYY-MM-DD (docs/factor_service.md).\n"
    "It must hold the five membership factors rq_index_components_new_ + 000300.XSHG, 000905.XSHG,\n"
    "000852.XSHG, 399303.XSHE and 932000.INDX; without an index's data, give it rows of value 0 (no member)\n"
    "or name it in --absent-indexes: its mask then has no member, and updates of the store keep it so.";

// The exit rule in the last sentences is part of what the check command promises, so a change to
// its exit status must change this text too.
inline constexpr const char* CHECK =
    "Detects and explains, never repairs: coverage per day, prices positive and within the day's limit\n"
    "prices, the limits' band width, jumps no split or dividend explains, 100x scale errors, stale\n"
    "closes, suspended cells with a price, members per index per day, benchmark returns, empty\n"
    "datasets and days, partial days, stale membership, datasets stopping short, benchmark days\n"
    "without a quote. Each finding names its rule, severity, date, instrument and values, and the\n"
    "finding it follows from, if any. Exit 1 on any error that follows from no other, 0 with warnings\n"
    "only. --since reports only findings from that date on.";

// Matches run_clean, which takes the writer lock only outside --dry-run; VERIFY's text points here
// for removal, and this one points back.
inline constexpr const char* CLEAN =
    "Removes, under the store's writer lock, the partial and temporary files of an interrupted write,\n"
    "files the store's manifest lists that its metadata no longer names, staging directories of\n"
    "interrupted downloads beside the store and download archives that no running download holds.\n"
    "Never a file the store cannot prove it wrote: files of your own stay. verify lists the same.";

// <api> is the --api value after download_command.cc strips its trailing slashes, and <token> is
// --token or the VELMORA_TOKEN variable, as registered there.
inline constexpr const char* DOWNLOAD =
    "The service is asked once:\n"
    "  GET <api>/api/v1/backtest-data/benchmark-data\n"
    "  Authorization: Bearer <token>          (no header without a token)\n"
    "and must answer a JSON object:\n"
    "  {\"download_url\": \"https://...\", \"content_type\": \"application/zip\"}\n"
    "download_url is required: the package's address, fetched with a plain GET without the token (a\n"
    "pre-signed or public link; redirects are followed). content_type may be left out; only\n"
    "application/zip is accepted. A failure names the address that failed, never the token. The package\n"
    "is a zip of a store (see package), put in place all or nothing; files of the old store that it does\n"
    "not replace stay (their count is printed, and `verify` lists them as kept from the replaced store),\n"
    "and the store's next write removes those no dataset names. README.md shows a local service of ten\n"
    "lines.";

// Says what goes into a package, which DOWNLOAD refers to as "a zip of a store (see package)".
inline constexpr const char* PACKAGE =
    "Packs the store's manifest.json, metadata.pkl and the files the manifest lists, nothing else:\n"
    "a file of your own in the store directory stays out. --store may also be a folder holding the\n"
    "store in a folder of its own (the package is then packed inside that folder).";

// Describes the sections of the report page, which must follow what the report command writes.
inline constexpr const char* REPORT =
    "The page needs no network and runs no script: the check's summary and worst findings,\n"
    "instruments with a close per day, members per index per day, suspended and limit-locked\n"
    "instruments per day, missing values by dataset and month, the benchmarks' cumulative returns and\n"
    "the store's facts (range, shapes, size, components, permission rule, update basis, last update).";

// Its leftover listing covers what CLEAN removes and never affects the exit status.
inline constexpr const char* VERIFY =
    "Checks every file against the manifest (size, CRC-32) and the metadata against the files:\n"
    "each dataset's file exists, its .npy header matches the recorded dtype and shape, and the\n"
    "label counts match. Lists what interrupted writes and downloads left around the store as\n"
    "warnings on stderr, with sizes (they do not change the exit status; clean removes them).";

}  // namespace velmora::tool::help
