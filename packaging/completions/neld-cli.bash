# bash completion for neld-cli
_neld_cli() {
  local cur prev words cword
  _init_completion 2>/dev/null || {
    COMPREPLY=()
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  }
  local commands="obligations liabilities payments view penalties financial-details information submit figures login logout test-user check-headers invite invitations cancel-invitation relationship deauthorise help"
  local global="--sandbox --agent --vrn --clients --json --jsonl --unattended --attended --help --version"
  case "$prev" in
    --workbook) COMPREPLY=($(compgen -f -X '!*.@(ods|xlsx|xlsm|xls)' -- "$cur")); compopt -o plusdirs 2>/dev/null; return ;;
    --figures|--map) COMPREPLY=($(compgen -f -X '!*.json' -- "$cur")); compopt -o plusdirs 2>/dev/null; return ;;
    --csv) COMPREPLY=($(compgen -f -X '!*.@(csv|CSV)' -- "$cur")); compopt -o plusdirs 2>/dev/null; return ;;
    --clients) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --vrn|--from|--to|--start|--end|--registration-date|--arn) return ;;
  esac
  local command="" i
  for ((i = 1; i < cword; i++)); do
    case "${words[i]}" in
      --vrn|--clients|--from|--to|--workbook|--figures|--map|--csv|--start|--end|--registration-date|--arn) ((i++)) ;;
      -*) ;;
      *) command="${words[i]}"; break ;;
    esac
  done
  local own=""
  case "$command" in
    "") COMPREPLY=($(compgen -W "$commands $global" -- "$cur")); return ;;
    help) COMPREPLY=($(compgen -W "$commands" -- "$cur")); return ;;
    obligations) own="--from --to --open" ;;
    liabilities|payments) own="--from --to" ;;
    submit) own="--workbook --map --csv --figures --gnucash --accounts --declare --from --to" ;;
    figures) own="--workbook --map --csv --figures --gnucash --accounts --start --end --from --to" ;;
    login) own="--write" ;;
    invite|relationship) own="--registration-date --arn" ;;
    invitations|cancel-invitation|deauthorise) own="--arn" ;;
  esac
  COMPREPLY=($(compgen -W "$own $global" -- "$cur"))
}
complete -F _neld_cli neld-cli
