

;only comments
