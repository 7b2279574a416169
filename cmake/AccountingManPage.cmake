# SPDX-FileCopyrightText: 2021-2026 libAccounting developers
# SPDX-License-Identifier: MIT
# cmake -DTOOL=... -DOUTPUT=.../accounting.1 -DGZIP=... -DVERSION=... -DCHANGELOG=... -DSECTIONS=...
#       [-DEMULATOR=a|b] -P AccountingManPage.cmake
#
# Writes the manual page accounting(1), and OUTPUT.gz beside it, from what
# the built tool prints: "accounting --help", then "accounting COMMAND --help"
# for each command that help lists, one section per command. The page is made
# from the help so that the two cannot tell different stories; to change the
# page, change the help texts in tools/. What the help does not say, FILES,
# EXAMPLES and SEE ALSO, follows EXIT STATUS as SECTIONS
# (packaging/manpage-sections.roff) has it.
#
# The help is read as QCommandLineParser writes it (and as the tool's own
# top-level help imitates): a "Usage: ..." line, lines of text, and blocks
# headed "Title:" whose entries are "  TERM  DESCRIPTION", a long description
# continuing on lines indented further. Any other line is text: a paragraph,
# or the rest of the one before it where the tool wrapped it. A help without its "Usage:" line, or a top-level help without
# "Commands:" or "Exit codes:", stops the build.
#
# EMULATOR (the build's CMAKE_CROSSCOMPILING_EMULATOR, "|" between its
# words) runs the tool of a cross build. The page's date is that of the
# latest entry of CHANGELOG (packaging/changelog), so that the same sources
# give the same page, byte for byte.
cmake_minimum_required(VERSION 3.16)

foreach(required TOOL OUTPUT GZIP VERSION CHANGELOG SECTIONS)
    if(NOT ${required})
        message(FATAL_ERROR "AccountingManPage.cmake: ${required} is not set")
    endif()
endforeach()
string(REPLACE "|" ";" emulator "${EMULATOR}")

# The tool wraps its help to 80 columns when its output is not a terminal,
# as here; a paragraph may then take several lines (an older tool printed
# each paragraph on one line: both read the same).
set(WRAP_WIDTH 80)

# Placeholders for the characters that CMake's lists treat specially, so that
# lines of help can be handled as list items; put back by roff_text().
set(SEMICOLON "@ACCOUNTING_SEMICOLON@")
set(OPEN "@ACCOUNTING_OPEN@")
set(CLOSE "@ACCOUNTING_CLOSE@")

# help(VARIABLE ARGUMENT...): the tool's output for ARGUMENTs, as a list of lines.
function(help variable)
    # Qt's own strings in the help (--help's description) are English in
    # every locale unless a translator is installed; the tool installs none.
    set(ENV{LC_ALL} C.UTF-8)
    execute_process(COMMAND ${emulator} ${TOOL} ${ARGN}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "accounting ${ARGN} failed (${result}): ${errors}")
    endif()
    string(REPLACE ";" "${SEMICOLON}" output "${output}")
    string(REPLACE "[" "${OPEN}" output "${output}")
    string(REPLACE "]" "${CLOSE}" output "${output}")
    string(REGEX REPLACE "\n$" "" output "${output}")
    string(REPLACE "\n" ";" lines "${output}")
    set(${variable} "${lines}" PARENT_SCOPE)
endfunction()

# roff_text(VARIABLE TEXT): TEXT escaped for roff. Backslashes become \e,
# and the hyphens of options (--backup-dir) become \- so that they read and
# paste as the ASCII hyphen-minus a shell needs; hyphens inside words
# (tamper-evident) stay hyphens.
function(roff_text variable text)
    string(REPLACE "\\" "\\e" text "${text}")
    set(result "")
    string(REGEX MATCHALL "[^ ]+|[ ]+" tokens "${text}")
    foreach(token IN LISTS tokens)
        if(token MATCHES "^(${OPEN}|[(\"'])*-")
            string(REPLACE "-" "\\-" token "${token}")
        endif()
        string(APPEND result "${token}")
    endforeach()
    string(REPLACE "${SEMICOLON}" ";" result "${result}")
    string(REPLACE "${OPEN}" "[" result "${result}")
    string(REPLACE "${CLOSE}" "]" result "${result}")
    set(${variable} "${result}" PARENT_SCOPE)
endfunction()

# A line of text as it may stand in the page: one starting with "." or "'"
# would be read as a request.
function(roff_line variable text)
    roff_text(text "${text}")
    if(text MATCHES "^[.']")
        set(text "\\&${text}")
    endif()
    set(${variable} "${text}" PARENT_SCOPE)
endfunction()

# roff_words(VARIABLE TEXT LITERAL...): a usage line or a term, word by word:
# options and the LITERAL words in bold, <placeholder>s and the rest in
# italics, brackets and commas in roman.
function(roff_words variable text)
    set(literals ${ARGN})
    set(result "")
    string(REGEX MATCHALL "[^ ]+" words "${text}")
    foreach(word IN LISTS words)
        set(before "")
        set(after "")
        set(core "${word}")
        while(core MATCHES "^${OPEN}(.*)$")
            set(core "${CMAKE_MATCH_1}")
            string(APPEND before "[")
        endwhile()
        while(core MATCHES "^(.*)(${CLOSE}|,)$")
            set(core "${CMAKE_MATCH_1}")
            string(PREPEND after "${CMAKE_MATCH_2}")
        endwhile()
        string(REPLACE "${CLOSE}" "]" after "${after}")
        if(core MATCHES "^<(.+)>$")
            set(core "${CMAKE_MATCH_1}")
            set(font I)
        elseif(core MATCHES "^-" OR core IN_LIST literals)
            set(font B)
        else()
            set(font I)
        endif()
        roff_text(core "${core}")
        if(result)
            string(APPEND result " ")
        endif()
        string(APPEND result "${before}\\f${font}${core}\\fR${after}")
    endforeach()
    set(${variable} "${result}" PARENT_SCOPE)
endfunction()

# parse(PREFIX LINES): reads the list LINES (a variable name: empty lines
# matter, and would be lost as arguments) and sets PREFIX_USAGE, PREFIX_ITEMS (in order:
# "text:N" for the Nth line of text, "block:N" for the Nth block),
# PREFIX_TEXT_<N>, PREFIX_BLOCK_<N>_TITLE, PREFIX_BLOCK_<N>_COUNT and
# PREFIX_BLOCK_<N>_TERM_<M> / _DESCRIPTION_<M> in the caller's scope.
macro(parse prefix lines)
    set(_lines "${${lines}}")
    list(POP_FRONT _lines _first)
    if(NOT _first MATCHES "^Usage: (.+)$")
        message(FATAL_ERROR "accounting help for '${prefix}' does not start with 'Usage: ': ${_first}")
    endif()
    set(${prefix}_USAGE "${CMAKE_MATCH_1}")
    set(${prefix}_ITEMS "")
    set(_texts 0)
    set(_blocks 0)
    set(_block "")
    set(_previous_text "")
    foreach(_line IN LISTS _lines)
        if(_line STREQUAL "")
            set(_block "")
        elseif(_line MATCHES "^([A-Z][A-Za-z ]*):$")
            math(EXPR _blocks "${_blocks} + 1")
            set(_block ${prefix}_BLOCK_${_blocks})
            set(${_block}_TITLE "${CMAKE_MATCH_1}")
            set(${_block}_COUNT 0)
            list(APPEND ${prefix}_ITEMS block:${_blocks})
        elseif(_block AND _line MATCHES "^  ([^ ]+( [^ ]+)*)  +([^ ].*)$")
            # The term's words have one space between them, the description
            # two or more before it.
            math(EXPR ${_block}_COUNT "${${_block}_COUNT} + 1")
            set(${_block}_TERM_${${_block}_COUNT} "${CMAKE_MATCH_1}")
            set(${_block}_DESCRIPTION_${${_block}_COUNT} "${CMAKE_MATCH_3}")
        elseif(_block AND ${_block}_COUNT GREATER 0 AND _line MATCHES "^    *([^ ].*)$")
            string(APPEND ${_block}_DESCRIPTION_${${_block}_COUNT} " ${CMAKE_MATCH_1}")
        else()
            # Text, also a line in a block that is not an entry: the page
            # keeps every word of the help, if not its layout.
            set(_block "")
            string(STRIP "${_line}" _line)
            # The line continues the paragraph before it when the tool
            # wrapped that one here: its first word would not have fitted.
            set(_continues OFF)
            if(_previous_text)
                # Columns as the tool counted them: a placeholder is one character.
                string(REGEX REPLACE "${SEMICOLON}|${OPEN}|${CLOSE}" "x" _used "${_previous_text}")
                string(LENGTH "${_used}" _used)
                string(REGEX MATCH "^[^ ]+" _word "${_line}")
                string(LENGTH "${_word}" _needed)
                math(EXPR _needed "${_used} + 1 + ${_needed}")
                if(_used LESS_EQUAL ${WRAP_WIDTH} AND _needed GREATER ${WRAP_WIDTH})
                    set(_continues ON)
                endif()
            endif()
            if(_continues)
                string(APPEND ${prefix}_TEXT_${_texts} " ${_line}")
            else()
                math(EXPR _texts "${_texts} + 1")
                set(${prefix}_TEXT_${_texts} "${_line}")
                list(APPEND ${prefix}_ITEMS text:${_texts})
            endif()
            set(_previous_text "${_line}")
            continue()
        endif()
        set(_previous_text "")
    endforeach()
endmacro()

# split_exit_codes(PREFIX): every help ends its text with an "Exit codes: ..."
# paragraph; where the wrapping left no sign of its start, it is split off
# the paragraph before it.
macro(split_exit_codes prefix)
    set(_items "")
    foreach(_item IN LISTS ${prefix}_ITEMS)
        list(APPEND _items ${_item})
        if(_item MATCHES "^text:(.+)$")
            set(_text ${prefix}_TEXT_${CMAKE_MATCH_1})
            if(${_text} MATCHES "^(.*[.]) (Exit codes: .*)$")
                set(${_text} "${CMAKE_MATCH_1}")
                math(EXPR _texts "${_texts} + 1")
                set(${prefix}_TEXT_${_texts} "${CMAKE_MATCH_2}")
                list(APPEND _items text:${_texts})
            endif()
        endif()
    endforeach()
    set(${prefix}_ITEMS "${_items}")
endmacro()

# render(VARIABLE PREFIX HEADING LITERAL...): the paragraphs and blocks of one
# help as roff, each block under HEADING (.SH or .SS) and its title.
function(render variable prefix heading)
    set(page "")
    foreach(item IN LISTS ${prefix}_ITEMS)
        string(REPLACE ":" ";" item "${item}")
        list(GET item 0 kind)
        list(GET item 1 number)
        if(kind STREQUAL "text")
            roff_line(line "${${prefix}_TEXT_${number}}")
            string(APPEND page ".PP\n${line}\n")
        else()
            set(block ${prefix}_BLOCK_${number})
            string(TOUPPER "${${block}_TITLE}" title)
            if(heading STREQUAL ".SS")
                set(title "${${block}_TITLE}")
            endif()
            string(APPEND page "${heading} ${title}\n")
            foreach(entry RANGE 1 ${${block}_COUNT})
                roff_words(term "${${block}_TERM_${entry}}" ${ARGN})
                roff_line(description "${${block}_DESCRIPTION_${entry}}")
                string(APPEND page ".TP\n${term}\n${description}\n")
            endforeach()
        endif()
    endforeach()
    set(${variable} "${page}" PARENT_SCOPE)
endfunction()

help(top_lines --help)
parse(top top_lines)
split_exit_codes(top)

# The commands are the entries of the top-level help's "Commands:" block.
set(commands "")
foreach(item IN LISTS top_ITEMS)
    if(item MATCHES "^block:(.+)$")
        set(block top_BLOCK_${CMAKE_MATCH_1})
        if(${block}_TITLE STREQUAL "Commands")
            foreach(entry RANGE 1 ${${block}_COUNT})
                list(APPEND commands "${${block}_TERM_${entry}}")
            endforeach()
        endif()
    endif()
endforeach()
if(NOT commands)
    message(FATAL_ERROR "accounting --help lists no commands")
endif()

# NAME: "accounting \- " and the help's first line of text, as whatis wants it.
list(GET top_ITEMS 0 first)
if(NOT first STREQUAL "text:1")
    message(FATAL_ERROR "accounting --help has no description before its first block")
endif()
string(REGEX REPLACE "[.]$" "" summary "${top_TEXT_1}")
string(SUBSTRING "${summary}" 0 1 initial)
string(TOLOWER "${initial}" initial)
string(SUBSTRING "${summary}" 1 -1 rest)
roff_text(summary "${initial}${rest}")

# The top-level "Exit codes: ..." line is the page's EXIT STATUS, after the
# commands' sections.
set(exit_status "")
foreach(item IN LISTS top_ITEMS)
    if(item MATCHES "^text:(.+)$")
        if(top_TEXT_${CMAKE_MATCH_1} MATCHES "^Exit codes: (.+)$")
            roff_line(exit_status "${CMAKE_MATCH_1}")
            list(REMOVE_ITEM top_ITEMS ${item})
        endif()
    endif()
endforeach()
if(NOT exit_status)
    message(FATAL_ERROR "accounting --help has no 'Exit codes: ' line")
endif()

file(STRINGS "${CHANGELOG}" trailer REGEX "^ -- .*  [A-Z][a-z][a-z], [0-9]+ [A-Z][a-z][a-z] [0-9]+ " LIMIT_COUNT 1)
if(NOT trailer MATCHES ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
    message(FATAL_ERROR "no dated entry in ${CHANGELOG}")
endif()
set(date "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3}")

roff_words(synopsis "${top_USAGE}" accounting)
set(page ".\\\" accounting(1), generated by cmake/AccountingManPage.cmake from the\n")
string(APPEND page ".\\\" output of \"accounting --help\" and \"accounting COMMAND --help\".\n")
string(APPEND page ".TH ACCOUNTING 1 \"${date}\" \"libAccounting ${VERSION}\" \"User Commands\"\n")
# Left-aligned and unhyphenated: the page is full of option names and paths.
string(APPEND page ".ad l\n.nh\n")
string(APPEND page ".SH NAME\naccounting \\- ${summary}\n")
string(APPEND page ".SH SYNOPSIS\n${synopsis}\n")
set(sections "")
foreach(command IN LISTS commands)
    help(lines ${command} --help)
    parse(command lines)
    split_exit_codes(command)
    if(NOT command_USAGE MATCHES "^accounting ${command}( |$)")
        message(FATAL_ERROR "accounting ${command} --help: usage does not start with 'accounting ${command}': ${command_USAGE}")
    endif()
    roff_words(usage "${command_USAGE}" accounting ${command})
    string(APPEND page ".br\n${usage}\n")
    render(body command .SS)
    string(TOUPPER "${command}" title)
    string(APPEND sections ".SH \"ACCOUNTING ${title}\"\n${usage}\n${body}")
endforeach()
render(description top .SH ${commands})
string(APPEND page ".SH DESCRIPTION\n${description}${sections}")
string(APPEND page ".SH \"EXIT STATUS\"\n${exit_status}\n")
file(READ "${SECTIONS}" sections)
foreach(section FILES EXAMPLES "\"SEE ALSO\"")
    if(NOT sections MATCHES "\n\\.SH ${section}\n")
        message(FATAL_ERROR "${SECTIONS} has no section ${section}")
    endif()
endforeach()
string(APPEND page "${sections}")

file(WRITE "${OUTPUT}" "${page}")
execute_process(COMMAND ${GZIP} -9 -n -c "${OUTPUT}" OUTPUT_FILE "${OUTPUT}.gz" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${GZIP} -9 -n ${OUTPUT} failed (${result})")
endif()
