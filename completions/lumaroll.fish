# Fish completion of lumaroll: the command words, each command's flags, album
# identifiers after --album-id (read from `lumaroll albums`) and directories
# after --out.

# The album identifiers of the lumaroll being completed, of the library that
# --library names on the line when it does.
function __lumaroll_album_ids
    set -l words (commandline -opc)
    set -l program $words[1]
    command -q $program; or return
    set -l library
    set -l at (contains -i -- --library $words)
    and test $at -lt (count $words)
    and set library --library $words[(math $at + 1)]
    command $program albums $library 2>/dev/null | string split -f1 \t
end

set -l commands albums photos tree export backup-all version help
complete -c lumaroll -f
complete -c lumaroll -n "not __fish_seen_subcommand_from $commands" -a albums -d 'List user-created albums'
complete -c lumaroll -n "not __fish_seen_subcommand_from $commands" -a photos -d 'List the photos of an album'
complete -c lumaroll -n "not __fish_seen_subcommand_from $commands" -a tree -d 'Show the folder and album hierarchy'
complete -c lumaroll -n "not __fish_seen_subcommand_from $commands" -a export -d 'Export an album as JPEG previews or original files'
complete -c lumaroll -n "not __fish_seen_subcommand_from $commands" -a backup-all -d 'Export every album into a copy of the folder tree'
complete -c lumaroll -n "not __fish_seen_subcommand_from $commands" -a version -d 'Print the version'
complete -c lumaroll -n "not __fish_seen_subcommand_from $commands" -a help -d 'Print the usage text'

complete -c lumaroll -n "__fish_seen_subcommand_from photos export" -l album-id -x -a '(__lumaroll_album_ids)' -d 'Album identifier or title'
complete -c lumaroll -n "__fish_seen_subcommand_from export backup-all" -l out -x -a '(__fish_complete_directories)' -d 'Output directory'
complete -c lumaroll -n "__fish_seen_subcommand_from export backup-all" -l size -x -d 'Longest side of a preview in pixels'
complete -c lumaroll -n "__fish_seen_subcommand_from export backup-all" -l originals -d 'Copy the original files'
complete -c lumaroll -n "__fish_seen_subcommand_from export backup-all" -l update -d 'Write only what is not current'
complete -c lumaroll -n "__fish_seen_subcommand_from export backup-all" -l keep-location -d "Keep the place in the previews' metadata"
complete -c lumaroll -n "__fish_seen_subcommand_from export backup-all" -l sidecar -d 'Write an XMP sidecar beside each original'
complete -c lumaroll -n "__fish_seen_subcommand_from albums photos tree export backup-all" -l library -x -a '(__fish_complete_directories)' -d 'The library to read'
