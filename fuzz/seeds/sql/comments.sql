 -- lead
/* a /* nested */ */ (SELECT * FROM `db`.`t` LIMIT 3)